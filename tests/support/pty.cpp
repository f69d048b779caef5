#include "support/pty.h"
