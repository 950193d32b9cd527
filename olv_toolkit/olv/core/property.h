#pragma once

// Property tokens: process-wide identifiers from which the widget kit builds
// its layout property lists. A list holds pointers to tokens and owns none.

#include <utility>
#include <vector>

namespace olv {

// Counter of the ids handed out to tokens; starts at 0 and only grows.
// Not synchronised: tokens are created during static initialisation and
// afterwards on the GUI thread only.
extern int type_counter;

struct property
{
    int id;

    // Takes the next id from type_counter.
    property();

    // Appends this token to the end of list and hands the list on.
    std::vector<property*> operator,(std::vector<property*> list);
};

// True when a's id equals b's id.
bool operator==(property* a, property b);

// A token carrying N values of type T after its id.
template <class T, int N>
struct property_type : property
{
    T value[N]{};
};

// A token without a value (hide, disable, newline and the like).
template <>
struct property_type<void, 1> : property
{
};

// An empty list.
std::vector<property*> make_property_vector();

// A list holding the one token.
std::vector<property*> _convert_to_property_vector(property_type<void, 1>& token);

// A list holding the one valued token.
template <class T, int N>
std::vector<property*> _convert_to_property_vector(property_type<T, N>& token)
{
    return std::vector<property*>{&token};
}

// The list itself.
std::vector<property*> _convert_to_property_vector(std::vector<property*> list);

// Concatenates the lists (or single tokens) in order.
template <class First, class... Rest>
std::vector<property*> make_property_vector(First&& first, Rest&&... rest)
{
    std::vector<property*> result = _convert_to_property_vector(std::forward<First>(first));
    (
        [&result](std::vector<property*> part) {
            result.insert(result.end(), part.begin(), part.end());
        }(_convert_to_property_vector(std::forward<Rest>(rest))),
        ...);
    return result;
}

} // namespace olv
