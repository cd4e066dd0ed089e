// The header test of HeaderTest.c, compiled as C++.
#include "HeaderTest.c"
