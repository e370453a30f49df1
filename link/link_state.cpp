/*
 * Defines the one LinkState object that link_state.h declares extern.
 */
#include "link/link_state.h"

LinkState link_state;
