// The front end's zoom key: hardware magnification of a small movie on Cirrus Logic adapters.
#pragma once
#include <cstdint>

struct MovieHandle;

extern uint8_t bZoomLevel;     // zoom steps in force
extern uint8_t bZoomDepth;     // the magnification: 1, 2 or 4
extern uint8_t* pZoom[4];      // the save area of each step in force, by level

// The / key. Zooms in when no step is in force (one step for a movie at most 320 pixels wide,
// two for one at most 160) and pans to the picture, centring it on the magnified screen when
// centre is set; otherwise zooms fully out. Only on Cirrus Logic adapters.
void ZoomToggle(MovieHandle* handle, bool centre);
// Undoes every zoom step, last first, and pans back to the top-left corner.
void ZoomFullyOut();
