// How the host's programs word a command line they cannot follow, as the
// capture program words it: an argument they do not take is named unknown,
// a value left out is named missing with what it stands for, and a value
// they cannot take says which values they take.
#pragma once

#include <string>

namespace orvhost {

inline std::string unknown_argument(const std::string &argument)
{
    return "unknown argument '" + argument + "'";
}

inline std::string missing_value(const std::string &argument, const std::string &value)
{
    return argument + " needs a value (" + value + ")";
}

inline std::string bad_value(const std::string &argument, const std::string &takes, const std::string &value)
{
    return argument + " takes " + takes + ", not '" + value + "'";
}

}  // namespace orvhost
