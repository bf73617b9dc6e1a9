#pragma once
// The relay: an optional output of a broadcast that publishes a copy of the
// capture to a streaming server (RTMP, Icecast), which serves the viewers the
// workstation cannot. The ASF writer filter answers IAsfRelay; the relay runs
// while the writer's capture runs and is retried when the server is away.
#include "platform/Unknown.h"

#include <string>

// What to publish where. Sizes are a bound: the picture keeps the capture's
// aspect and is never made larger than the capture.
struct TRelaySettings {
    std::string Url; // rtmp://host[:port]/app/key or icecast://source:password@host:port/mount
    int Width = 640;
    int Height = 480;
    int VideoKbps = 1500;
    int AudioKbps = 128;
};

enum class TRelayState {
    Off,        // no relay asked for
    Connecting, // built, no data accepted by the server yet
    Live,       // the server takes the stream
    Retrying,   // lost or not reached; built again after a back-off
    Refused,    // the server turned the stream away (key, password), or it cannot be made
};

struct TRelayStatus {
    TRelayState State = TRelayState::Off;
    int Kbps = 0;           // Live: what the server took over the last second
    int RetryInSeconds = 0; // Retrying: until the next attempt
    std::string Reason;     // Retrying, Refused: why, without the key or password
};

struct IAsfRelay : IUnknown {
    static constexpr GUID Iid{
        0x3F1D7C22, 0x8A4B, 0x4E61, {0x9B, 0x0C, 0x52, 0x7E, 0x1A, 0x94, 0xD3, 0x12}};
    using Base = IUnknown;
    // Null: no relay. Takes effect at once (a running relay starts over).
    virtual HRESULT SetRelay(const TRelaySettings* settings) = 0;
    virtual HRESULT GetRelayStatus(TRelayStatus* status) = 0;
};

inline constexpr const GUID& IID_IAsfRelay = IAsfRelay::Iid;
