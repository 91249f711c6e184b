// A base header that reaches up into the run loop: the layering check must refuse it.
#pragma once

#include "run/run.h"
