// Bringing the card up and its capture interrupt handler, which runs the slice capture, the
// stream step and the single-frame step on every interrupt.
#pragma once
#include <cstdint>

// True while the handler is on its interrupt line.
extern uint16_t wCaptureISRInstalled;

// The bring-up: the probe, the configuration written to the card, the handler installed and the
// card's interrupt enabled. 0, or the probe's error number.
int InitKinovexHardware();
// Writes the settings in use to the card and sets the initial capture format: 1, or 0 when
// neither that format nor the smallest could be set.
int ApplyDriverSettings();
void InstallCaptureISR();
void RemoveCaptureISR();
void CaptureISR();
