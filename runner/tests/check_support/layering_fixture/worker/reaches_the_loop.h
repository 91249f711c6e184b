// A worker header that reaches up into the run loop, which the worker process must not know:
// the layering check must refuse it.
#pragma once

#include "run/run.h"
