// The editor's undo history (`aOfImgs`): JPEG copies of the working result, oldest first,
// at most the state's historyCapacity of them. The controller decides when to add and step
// back and what the buttons show; this keeps the list and writes its log lines.
#pragma once

#include <cstddef>

#include "editor/editor_state.hpp"

namespace lumora {

// Creates the history if it does not exist yet (logging "was nil").
void ensureHistory(EditorState& state);

// Adds a copy of the current image (the result, or the source photo while there is none);
// the first entry is always the source photo. A full history drops its oldest entry. Without
// a photo nothing is added. Returns the number of entries.
std::size_t addCurrentToHistory(EditorState& state);

// Makes the entry before the last one the result and drops the last one. Needs at least two
// entries. Returns the number left.
std::size_t stepBackInHistory(EditorState& state);

}  // namespace lumora
