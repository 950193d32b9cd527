#pragma once

#include <exception>
#include <string>

namespace olv {

// Checks a precondition. When condition is zero it throws a std::string
//   assert "<expression>" failed at <file>:<line> in <function>\n
// and writes nothing itself.
void assert_or_throw(int condition, const char* file, int line, const char* function, const char* expression);

// The toolkit's exception: writes its message and a line end to standard
// error the moment it is constructed, so every raised error leaves a line in
// the log even when a caller catches it silently.
class exception : public std::exception
{
public:
    explicit exception(const std::string& message);
    ~exception() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

} // namespace olv

// Assertion with the expression and function texts given as literals.
#define OLV_ASSERT(condition, expression_text, function_text) \
    ::olv::assert_or_throw((condition) ? 1 : 0, __FILE__, __LINE__, function_text, expression_text)

// Assertion for checks whose text is our own: the expression and the
// compiler's spelling of the enclosing function.
#define OLV_ASSERT_EXPR(condition) \
    ::olv::assert_or_throw((condition) ? 1 : 0, __FILE__, __LINE__, __PRETTY_FUNCTION__, #condition)
