// The time scale of a board whose loader waits for a peer that runs on host
// time: a thread of the test, the host tool's session loop, or the tool as a
// program. Such a peer cannot follow board time, so board time may run only
// as much faster as the loader's waits on it leave room for.
//
// The shortest of those waits is the greeting: one second of board time for
// the host's reply. With both cores busy, the reply's round trip through the
// line's threads and the peer takes up to about a twentieth of a second of
// host time. At this scale the greeting has half a second of host time, ten
// times that; the ESC window has a second; and the loader's 30 s read limit
// is fifteen seconds, far beyond the host tool's own two seconds before it
// sends an unanswered block again.
#pragma once

inline constexpr int kRealTimePeerScale = 2;
