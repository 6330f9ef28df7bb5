#pragma once

namespace DidadivuApp {

// The pairing QR code as the controller sees it. The application's rebuilds
// hostName, hostAddress, pairingPayload and pairingQRCode through the
// controller's writers (made by HostControllerCollaborators). Main thread only.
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

}  // namespace DidadivuApp
