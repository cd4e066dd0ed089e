#pragma once

#include "zavurudiv.h"

// The codes and their values are those of the public header; the type is what its
// exports return.
using ResultCode = decltype(ZAVURUDIV_OpenDevice(nullptr, 0));
