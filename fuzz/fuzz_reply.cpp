// What a processing service or its status page may send back: the base64 photo reply and the
// service-status list. Neither may crash the client.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)lumora::decodeBase64ToImage(text);
    const lumora::DestStatus status = lumora::parseDestStatus(text);
    for (int entry = 0; entry < 8; ++entry) (void)lumora::usesBackup(status, entry);
    return 0;
}
