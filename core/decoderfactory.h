#ifndef VYR_DECODERFACTORY_H
#define VYR_DECODERFACTORY_H

#include <QByteArray>

class GPSDecoder;

// The stream decoders live in their own libraries above the core; each one
// registers its maker here once at start-up, and the retrieval thread asks
// for a decoder by its format key ("RTCM_2", "RTCM_3", "RTIGS").
typedef GPSDecoder* (*vyrDecoderMaker)(const QByteArray& staID);

void vyrRegisterDecoder(const char* formatKey, vyrDecoderMaker maker);

// A new decoder for the key, or null when no decoder of that format is built.
GPSDecoder* vyrMakeDecoder(const char* formatKey, const QByteArray& staID);

#endif
