// The conversion error of text that does not stand for the value asked of it (a number, a date).
//
// Callers that read user input catch it and show its message; it carries the message the user sees.
#pragma once

#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};
