#pragma once

namespace Platform {

// Answers whether the element that has the keyboard focus takes text.
class TextFocusProbe {
public:
    virtual ~TextFocusProbe() = default;
    // False when nothing can be asked.
    virtual bool isTextInputFocused() = 0;
};

}  // namespace Platform
