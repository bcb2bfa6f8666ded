/* The device family: shared with the property pages (orvmini/family.h). */
#include "include/orvmini/family.h"
