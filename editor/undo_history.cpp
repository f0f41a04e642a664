/*
 * Keeps a bounded list of photo copies inside the editor state. Adding creates the list when it is
 * missing, but stepping back dereferences it directly, so it must exist by then.
 */
#include "editor/undo_history.hpp"

#include "imaging/codec.hpp"
#include "platform/log.hpp"

namespace lumora {

void ensureHistory(EditorState& s) {
    if (!s.aOfImgs) {
        s.aOfImgs.emplace();
        log("was nil");
    }
}

std::size_t addCurrentToHistory(EditorState& s) {
    const Image& cur = s.resultImg.empty() ? s.srcImg : s.resultImg;
    if (!s.aOfImgs) {
        s.aOfImgs.emplace();
        log("DEBUG aofimg was nil");
    }
    std::vector<Image>& h = *s.aOfImgs;
    if (s.srcImg.empty()) return h.size();  // no photo yet: nothing to keep
    if (static_cast<int>(h.size()) < s.historyCapacity) {
        if (h.empty()) {
            Image first = jpegCopy(s.srcImg);
            h.push_back(first);
            log("DEBUG aofimg was < 1 %fx%f", first.width(), first.height());
        } else {
            h.push_back(jpegCopy(cur));
        }
    } else {
        // With capacity 3 and A, B, C stored, adding D leaves B, C, D.
        h.erase(h.begin());
        h.push_back(jpegCopy(cur));
    }
    return h.size();
}

std::size_t stepBackInHistory(EditorState& s) {
    std::vector<Image>& h = *s.aOfImgs;
    // From A, B, C the result becomes B and A, B remain.
    s.resultImg = h[h.size() - 2];
    h.pop_back();
    return h.size();
}

}  // namespace lumora
