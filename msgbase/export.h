// Marks the names that the shared library exports; the library is built with every other
// name hidden.
#pragma once

#define MSGBASE_API __attribute__((visibility("default")))
