// The conversion error of text that does not stand for the value asked of it (a number, a date).
//
// Callers that read user input catch it and show its message; it carries the message the user sees.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
    // With the text that could not be read (UTF-8), for a message of the caller's own language.
    EConvertError(const std::string& message, std::string text)
        : std::runtime_error(message), text_(std::move(text)), hasText_(true) {}
    const std::string& text() const { return text_; }
    bool hasText() const { return hasText_; }

private:
    std::string text_;
    bool hasText_ = false;
};
