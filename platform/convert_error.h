// The conversion error of text that does not stand for the value asked of it (a number, a date).
//
// Callers that read user input catch it and show its message; it carries the message the user sees.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

class EConvertError : public std::runtime_error {
public:
    // What the text was read as, so that a form can word its own message.
    enum class Kind { Number, Date };

    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
    // With the text that could not be read (UTF-8), for a message of the caller's own language.
    EConvertError(const std::string& message, std::string text, Kind kind = Kind::Number)
        : std::runtime_error(message), text_(std::move(text)), hasText_(true), kind_(kind) {}
    const std::string& text() const { return text_; }
    bool hasText() const { return hasText_; }
    Kind kind() const { return kind_; }

private:
    std::string text_;
    bool hasText_ = false;
    Kind kind_ = Kind::Number;
};
