#pragma once
// The ML-KEM and X-Wing tests read their files through the shared helpers.
#include "testlib/vector_files.h"
