# Third-party packages, all from Debian 12.
find_package(Threads REQUIRED)
# Only the OpenCV modules we use; highgui is built against Qt 5 on Debian and must stay out.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc imgcodecs photo objdetect dnn ximgproc xphoto)

if(LUMORA_WITH_QT)
  find_package(Qt6 6.4 COMPONENTS Core Gui Widgets Network Test)
  if(NOT Qt6_FOUND)
    message(STATUS "Qt 6 not found: the Qt platform layer is not built")
    set(LUMORA_WITH_QT OFF)
  endif()
endif()

if(LUMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(LUMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# OpenCV 4.6's headers warn under C++20; an interface target marks them as system headers.
add_library(lumora_opencv INTERFACE)
target_include_directories(lumora_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(lumora_opencv INTERFACE ${OpenCV_LIBS})
