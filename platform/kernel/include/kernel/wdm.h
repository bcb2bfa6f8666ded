/* Everything a kernel-mode driver of this system includes. */
#ifndef ORV_KERNEL_WDM_H
#define ORV_KERNEL_WDM_H

#include "kernel/ntdef.h"
#include "kernel/address32.h"
#include "kernel/debug.h"
#include "kernel/fpstate.h"
#include "kernel/io.h"
#include "kernel/ke.h"
#include "kernel/ob.h"
#include "kernel/pool.h"
#include "kernel/registry.h"
#include "kernel/rtl.h"

#endif
