"""The exports of a loader build: the union of what Windows' DLL and Wine's
DLL of that name export.

A game is linked against Windows' import libraries, so a build carries every
name Windows' DLL exports even where Wine's lacks it, with Windows' ordinal
wherever Windows fixes one (a game may import by ordinal); and every export
of Wine's DLL, read from it at build time, since a game made or patched
under Wine may use those. A name the real DLL behind a build lacks is still
exported: its stub tells the player when the game calls it.

WINDOWS_EXPORTS holds (name, ordinal) pairs, the ordinal None where Windows
does not fix one a game can rely on. The names are those of Microsoft's
documented functions of each DLL and the DLLs' internal exports."""

WINDOWS_EXPORTS = {
    # Ordinals 1-17, in name order.
    "version": [
        ("GetFileVersionInfoA", 1),
        ("GetFileVersionInfoByHandle", 2),
        ("GetFileVersionInfoExA", 3),
        ("GetFileVersionInfoExW", 4),
        ("GetFileVersionInfoSizeA", 5),
        ("GetFileVersionInfoSizeExA", 6),
        ("GetFileVersionInfoSizeExW", 7),
        ("GetFileVersionInfoSizeW", 8),
        ("GetFileVersionInfoW", 9),
        ("VerFindFileA", 10),
        ("VerFindFileW", 11),
        ("VerInstallFileA", 12),
        ("VerInstallFileW", 13),
        ("VerLanguageNameA", 14),
        ("VerLanguageNameW", 15),
        ("VerQueryValueA", 16),
        ("VerQueryValueW", 17),
    ],
    # DirectX's import library imports the creation functions by ordinal.
    "dsound": [
        ("DirectSoundCreate", 1),
        ("DirectSoundEnumerateA", 2),
        ("DirectSoundEnumerateW", 3),
        ("DllCanUnloadNow", 4),
        ("DllGetClassObject", 5),
        ("DirectSoundCaptureCreate", 6),
        ("DirectSoundCaptureEnumerateA", 7),
        ("DirectSoundCaptureEnumerateW", 8),
        ("GetDeviceID", 9),
        ("DirectSoundFullDuplexCreate", 10),
        ("DirectSoundCreate8", 11),
        ("DirectSoundCaptureCreate8", 12),
    ],
    "dinput8": [
        ("DirectInput8Create", None),
        ("DllCanUnloadNow", None),
        ("DllGetClassObject", None),
        ("DllRegisterServer", None),
        ("DllUnregisterServer", None),
        ("GetdfDIJoystick", None),
    ],
    # Imported by name; the ordinals differ between Windows releases.
    "winmm": [(name, None) for name in """
        CloseDriver DefDriverProc DriverCallback DrvGetModuleHandle GetDriverModuleHandle
        NotifyCallbackData OpenDriver PlaySound PlaySoundA PlaySoundW SendDriverMessage
        WOW32DriverCallback WOW32ResolveMultiMediaHandle WOWAppExit
        aux32Message auxGetDevCapsA auxGetDevCapsW auxGetNumDevs auxGetVolume auxOutMessage auxSetVolume
        joy32Message joyConfigChanged joyGetDevCapsA joyGetDevCapsW joyGetNumDevs joyGetPos joyGetPosEx
        joyGetThreshold joyReleaseCapture joySetCapture joySetThreshold
        mci32Message mciDriverNotify mciDriverYield mciExecute mciFreeCommandResource mciGetCreatorTask
        mciGetDeviceIDA mciGetDeviceIDFromElementIDA mciGetDeviceIDFromElementIDW mciGetDeviceIDW
        mciGetDriverData mciGetErrorStringA mciGetErrorStringW mciGetYieldProc mciLoadCommandResource
        mciSendCommandA mciSendCommandW mciSendStringA mciSendStringW mciSetDriverData mciSetYieldProc
        mid32Message midiConnect midiDisconnect midiInAddBuffer midiInClose midiInGetDevCapsA
        midiInGetDevCapsW midiInGetErrorTextA midiInGetErrorTextW midiInGetID midiInGetNumDevs
        midiInMessage midiInOpen midiInPrepareHeader midiInReset midiInStart midiInStop
        midiInUnprepareHeader midiOutCacheDrumPatches midiOutCachePatches midiOutClose
        midiOutGetDevCapsA midiOutGetDevCapsW midiOutGetErrorTextA midiOutGetErrorTextW midiOutGetID
        midiOutGetNumDevs midiOutGetVolume midiOutLongMsg midiOutMessage midiOutOpen
        midiOutPrepareHeader midiOutReset midiOutSetVolume midiOutShortMsg midiOutUnprepareHeader
        midiStreamClose midiStreamOpen midiStreamOut midiStreamPause midiStreamPosition
        midiStreamProperty midiStreamRestart midiStreamStop
        mixerClose mixerGetControlDetailsA mixerGetControlDetailsW mixerGetDevCapsA mixerGetDevCapsW
        mixerGetID mixerGetLineControlsA mixerGetLineControlsW mixerGetLineInfoA mixerGetLineInfoW
        mixerGetNumDevs mixerMessage mixerOpen mixerSetControlDetails
        mmDrvInstall mmGetCurrentTask mmTaskBlock mmTaskCreate mmTaskSignal mmTaskYield
        mmioAdvance mmioAscend mmioClose mmioCreateChunk mmioDescend mmioFlush mmioGetInfo
        mmioInstallIOProcA mmioInstallIOProcW mmioOpenA mmioOpenW mmioRead mmioRenameA mmioRenameW
        mmioSeek mmioSendMessage mmioSetBuffer mmioSetInfo mmioStringToFOURCCA mmioStringToFOURCCW
        mmioWrite mmsystemGetVersion mod32Message mxd32Message sndPlaySoundA sndPlaySoundW
        tid32Message timeBeginPeriod timeEndPeriod timeGetDevCaps timeGetSystemTime timeGetTime
        timeKillEvent timeSetEvent
        waveInAddBuffer waveInClose waveInGetDevCapsA waveInGetDevCapsW waveInGetErrorTextA
        waveInGetErrorTextW waveInGetID waveInGetNumDevs waveInGetPosition waveInMessage waveInOpen
        waveInPrepareHeader waveInReset waveInStart waveInStop waveInUnprepareHeader
        waveOutBreakLoop waveOutClose waveOutGetDevCapsA waveOutGetDevCapsW waveOutGetErrorTextA
        waveOutGetErrorTextW waveOutGetID waveOutGetNumDevs waveOutGetPitch waveOutGetPlaybackRate
        waveOutGetPosition waveOutGetVolume waveOutMessage waveOutOpen waveOutPause
        waveOutPrepareHeader waveOutReset waveOutRestart waveOutSetPitch waveOutSetPlaybackRate
        waveOutSetVolume waveOutUnprepareHeader waveOutWrite wid32Message wod32Message
    """.split()],
}


class MergeError(ValueError):
    pass


def merge(windows, wine):
    """Windows' (name, ordinal) pairs and Wine's exports (objects with
    .ordinal and .name, None for an export by ordinal only) -> a list of
    (ordinal, name or None), by ordinal.

    Windows' fixed ordinals come first; an export Wine has by ordinal only
    keeps that ordinal (it is reached by it in the real DLL); every other
    name keeps Wine's ordinal when that is free and otherwise takes the next
    one after the highest in use."""
    by_ordinal = {}
    ordinal_of = {}
    for name, ordinal in windows:
        if name in ordinal_of or (ordinal is not None and ordinal in by_ordinal):
            raise MergeError("Windows list names %s or ordinal %s twice" % (name, ordinal))
        if ordinal is not None:
            by_ordinal[ordinal] = name
            ordinal_of[name] = ordinal
    for e in wine:
        if e.name is None:
            if e.ordinal in by_ordinal:
                raise MergeError("Wine's export by ordinal %d only has the ordinal of Windows' %s"
                                 % (e.ordinal, by_ordinal[e.ordinal]))
            by_ordinal[e.ordinal] = None
    wine_names = {e.name for e in wine if e.name}
    pending = [(e.name, e.ordinal) for e in wine if e.name and e.name not in ordinal_of]
    pending += [(name, None) for name, ordinal in windows if ordinal is None and name not in wine_names]
    for name, ordinal in pending:
        if ordinal is not None and ordinal not in by_ordinal:
            by_ordinal[ordinal] = name
            ordinal_of[name] = ordinal
    following = max(by_ordinal, default=0) + 1
    for name, _ in pending:
        if name not in ordinal_of:
            by_ordinal[following] = name
            ordinal_of[name] = following
            following += 1
    return sorted(by_ordinal.items())
