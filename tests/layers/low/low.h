/*
 * Declares low(), which takes nothing and returns an int.
 */
#pragma once
int low();
