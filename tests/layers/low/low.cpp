/*
 * Implements low() as a constant 1, with no dependencies of its own.
 */
#include "low/low.h"
int low()
{
    return 1;
}
