#ifndef VYR_APP_DECODERS_H
#define VYR_APP_DECODERS_H

// Installs the makers of the decoders built into the program (RTCM 2,
// RTCM 3, RTIGS) in the core's decoder table. Each maker hands its decoder
// its settings and connects its outputs: ephemeris to the application
// object's navigation output, correction lines to its correction port, log
// messages to the retrieval thread that runs the decoder.
void vyrInstallDecoders();

#endif
