// The INI reader: the program's settings file, its own full path with the extension ".ini". It is
// shared ground of the audio and capture settings too, so it is declared with the engine's base.
#pragma once
#include "quorvel/base/profile.h"
