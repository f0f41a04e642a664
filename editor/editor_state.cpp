/*
 * Holds one editing state and one touch state for the process, each built on first use; the reset
 * assigns defaults in place, so references stay valid.
 */
#include "editor/editor_state.hpp"

namespace lumora {

EditorState& editorState() {
    static EditorState state;
    return state;
}

TouchState& touchState() {
    static TouchState state;
    return state;
}

void resetEditorModuleState() {
    editorState() = EditorState{};
    touchState() = TouchState{};
}

}  // namespace lumora
