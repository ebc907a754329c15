// Boost.Process v2 is compiled once, here.
#include <boost/process/v2/src.hpp>
