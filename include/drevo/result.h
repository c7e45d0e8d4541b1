// The result codes of every Drevo operation. Negative values are failures.
#pragma once

#include <cstdint>

namespace drevo {

using HRESULT = int32_t;

constexpr bool Succeeded(HRESULT result) { return result >= 0; }
constexpr bool Failed(HRESULT result) { return result < 0; }

/// The result with the given bit pattern.
constexpr HRESULT MakeResult(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;  ///< Success: nothing was to be done, or the state already was as asked.

inline constexpr HRESULT E_PENDING = MakeResult(0x8000000A);
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeResult(0x80004004);  ///< A wait was broken off.
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);

// Creating classes.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154);
inline constexpr HRESULT kErrNoPlatform = MakeResult(0x80080001);  ///< There is no service object to make frames.

// Files and the system.
inline constexpr HRESULT kErrFileNotFound = MakeResult(0x80070002);
inline constexpr HRESULT kErrPathNotFound = MakeResult(0x80070003);
inline constexpr HRESULT kErrTooManyOpenFiles = MakeResult(0x80070004);
inline constexpr HRESULT kErrInvalidHandle = MakeResult(0x80070006);
inline constexpr HRESULT kErrWriteProtected = MakeResult(0x80070013);
inline constexpr HRESULT kErrSharingViolation = MakeResult(0x80070020);  ///< Someone is still writing the file.
inline constexpr HRESULT kErrEndOfFile = MakeResult(0x80070026);
inline constexpr HRESULT kErrNotSupported = MakeResult(0x80070032);  ///< For example, positioning a live source.
inline constexpr HRESULT kErrBrokenPipe = MakeResult(0x8007006D);
inline constexpr HRESULT kErrDiskFull = MakeResult(0x80070070);
inline constexpr HRESULT kErrModuleNotFound = MakeResult(0x8007007E);
inline constexpr HRESULT kErrBusy = MakeResult(0x800700AA);
inline constexpr HRESULT kErrAlreadyExists = MakeResult(0x800700B7);
inline constexpr HRESULT kErrNameTooLong = MakeResult(0x800700CE);
inline constexpr HRESULT kErrDevice = MakeResult(0x8007045D);
inline constexpr HRESULT kErrNotFound = MakeResult(0x80070490);
inline constexpr HRESULT kErrBadIndex = MakeResult(0x80070585);
inline constexpr HRESULT kErrTimeout = MakeResult(0x800705B4);

// Sources.
inline constexpr HRESULT kErrSeeking = MakeResult(0x80070019);         ///< A seek is under way; no frame is wanted.
inline constexpr HRESULT kErrEndOfStream = MakeResult(0x8007044C);     ///< There is nothing more to deliver.
inline constexpr HRESULT kErrConnectionLost = MakeResult(0x800704D4);  ///< The source stopped, or its server failed.
inline constexpr HRESULT kErrCannotOpen = MakeResult(0x80070570);      ///< No demuxer could open the source.
inline constexpr HRESULT kErrBadIndexFile = MakeResult(0x80070650);
inline constexpr HRESULT kErrNothingOpen = MakeResult(0x800710D2);

// Decoding and delivery.
inline constexpr HRESULT kErrInvalidMediaType = MakeResult(0x80040200);
inline constexpr HRESULT kErrTryAgain = MakeResult(0x80040203);  ///< Not now: a busy receiver, or more is to come.
inline constexpr HRESULT kErrWrongSource = MakeResult(0x80040208);
inline constexpr HRESULT kErrNotConnected = MakeResult(0x80040209);
inline constexpr HRESULT kErrCannotRender = MakeResult(0x80040218);
inline constexpr HRESULT kErrNotRunning = MakeResult(0x80040226);
inline constexpr HRESULT kErrWrongState = MakeResult(0x80040227);
inline constexpr HRESULT kErrUnsupportedFormat = MakeResult(0x80040248);
inline constexpr HRESULT kErrNoDecoder = MakeResult(0x80040255);
inline constexpr HRESULT kErrNoAudioInput = MakeResult(0x80040256);
inline constexpr HRESULT kErrUnsupportedAudio = MakeResult(0x8004025C);  ///< An audio track keeps failing to decode.
inline constexpr HRESULT kErrUnsupportedVideo = MakeResult(0x8004025D);  ///< A video track gives no frame.
inline constexpr HRESULT kErrUnsupportedStream = MakeResult(0x80040265);

// The server process.
inline constexpr HRESULT kErrServerEnded = MakeResult(0x8007042B);
inline constexpr HRESULT kErrServerUnavailable = MakeResult(0x800706BA);
inline constexpr HRESULT kErrCallFailed = MakeResult(0x800706BE);

}  // namespace drevo
