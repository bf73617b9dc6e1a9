#pragma once
// The relay: a side output of a broadcast that publishes a copy of the
// capture to a streaming server (RTMP, Icecast), which serves the viewers the
// workstation cannot. It runs while the broadcast runs and is retried when
// the server is away; a server that turns the stream away is not asked again
// until the settings change.
#include "platform/SideOutputInterfaces.h"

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

// A relay's state is a side output's: Off (no relay asked for), Connecting,
// Live, Retrying, Refused (the key or password turned away, or it cannot be made).
using TRelayState = TSideOutputState;
using TRelayStatus = TSideOutputStatus;

struct IRelayOutput : IUnknown {
    static constexpr GUID Iid{
        0x3F1D7C22, 0x8A4B, 0x4E61, {0x9B, 0x0C, 0x52, 0x7E, 0x1A, 0x94, 0xD3, 0x12}};
    using Base = IUnknown;
    // Null: no relay. Takes effect at once (a running relay starts over,
    // also after a refusal).
    virtual HRESULT SetRelay(const TRelaySettings* settings) = 0;
};

inline constexpr const GUID& IID_IRelayOutput = IRelayOutput::Iid;
