/* Test hooks of NYGPIO. */
#ifndef ORV_GPIO_TEST_H
#define ORV_GPIO_TEST_H

#include "kernel/user.h"

ORV_C_BEGIN

/* Closes the device handle NyDevice keeps (before a test removes the device). */
VOID NyTestClose(VOID);

ORV_C_END

#endif
