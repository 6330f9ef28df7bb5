#pragma once

namespace DidadivuApp::Trust {

// The pairing QR code as the controller sees it (the application's is
// PairingQRCode, whose changes the controller publishes). Main thread only.
class PairingQRCodeCollaborator {
public:
    virtual ~PairingQRCodeCollaborator() = default;

    // `force` is false only for the periodic refresh.
    virtual void refresh(bool force) = 0;
    virtual void startRefreshTimer() = 0;
    virtual void stopRefreshTimer() = 0;
    // Empties the payload and the image.
    virtual void clear() = 0;
};

}  // namespace DidadivuApp::Trust
