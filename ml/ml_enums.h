#pragma once
// The ML processes the application can be configured for and the order codes
// a service can perform. Both enumerations carry a meta-object, so their key
// texts can be looked up (the process is named by its key in the ML
// connection string; an order code's key is its text form in logs and on the
// wire).

#include <QObject>

namespace enums {
Q_NAMESPACE

enum MLProcess : int {
    CarBackgroundRemoval = 0,
    CarBackgroundRemovalWithShadowGen = 1,
    TavinBackgroundRemoval = 2,
    GenericBackgroundRemoval = 3,
    FashionBackgroundRemoval = 4,
};
Q_ENUM_NS(MLProcess)

enum StableOrderCode : int {
    Car_BackgroundRemoval_Studio_SD = 0,
    Car_BackgroundRemoval_Studio_HD = 1,
    Car_ShadowGen = 2,
    Tavin_BackgroundRemoval = 3,
    Generic_Background_Removal_SD = 4,
    Generic_Background_Removal_HD = 5,
    Fashion_Background_Removal_SD = 6,
    Fashion_Background_Removal_HD = 7,
};
Q_ENUM_NS(StableOrderCode)

// Hash of an order code for QSet and QHash: the code XOR the seed.
inline uint qHash(StableOrderCode code, uint seed)
{
    return static_cast<uint>(code) ^ seed;
}

} // namespace enums
