// Property pages of component objects and the property frame that shows
// them: one set of definitions, in media/proppage.h (library OrvMediaPages).
#pragma once

#include "media/proppage.h"
