/*
 * Declares high(), which low_up() in the low folder calls.
 */
#pragma once
int high();
