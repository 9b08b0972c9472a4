#pragma once
#include "platform/os/os.h"
