#pragma once

// A form that tells whether it holds input that was typed (or imported) and not saved, which
// closing it would throw away. Closing the window (Ctrl+Q, the window's close button) asks
// "Discard changes?" first while any form in it says so (QuitGuard).
class UnsavedInput {
public:
    virtual ~UnsavedInput() = default;
    virtual bool hasUnsavedInput() const = 0;
};
