/*
 * Numbers tokens from a shared counter and gathers pointers to them in lists; equality goes by id,
 * not by address, so a copied token equals its source.
 */
#include "olv/core/property.h"

namespace olv {

int type_counter = 0;

property::property()
    : id(type_counter++)
{
}

std::vector<property*> property::operator,(std::vector<property*> list)
{
    list.push_back(this);
    return list;
}

bool operator==(property* a, property b)
{
    // A null pointer equals no token.
    return a != nullptr && a->id == b.id;
}

std::vector<property*> make_property_vector()
{
    return {};
}

std::vector<property*> _convert_to_property_vector(property_type<void, 1>& token)
{
    return std::vector<property*>{&token};
}

std::vector<property*> _convert_to_property_vector(std::vector<property*> list)
{
    return list;
}

} // namespace olv
