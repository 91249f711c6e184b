// A header of the one-test folder that reaches over into the reports, which a test's thread must
// not know: the layering check must refuse it.
#pragma once

#include "report/report_format.h"
