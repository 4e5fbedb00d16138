#include "jww/document.h"
