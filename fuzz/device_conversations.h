#pragma once

namespace corvan {

class CPhotonarchIMUThread;

namespace fuzz {

// The conversations the reply targets hold with an open device, shared with the seed maker so
// that the replies it records come in the order the targets ask for them.

// A receiver's open sequence (hello, the role-"B" firmware check, version, receiver
// information, pairing, protocol request), then its settings, link and version queries and a
// second information query, then the close.
void TalkToReceiver(CPhotonarchIMUThread* thread);

// Two reads of the version block (the second compares its text with the first's), then every
// query that shows it.
void ReadVersionBlock(CPhotonarchIMUThread* thread);

}  // namespace fuzz
}  // namespace corvan
