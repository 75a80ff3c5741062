/*
 * low_up() returns high()'s result unchanged, so it depends on the high folder.
 */
#include "high/high.h"
#include "low/low.h"
int low_up()
{
    return high();
}
