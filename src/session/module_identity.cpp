/*
 * Defines the single moduleIdentity object the header declares extern.
 */
#include "session/module_identity.h"

ModuleIdentity moduleIdentity;
