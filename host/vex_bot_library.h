// VexBotLibrary: the base class of a bot controller program. It owns the
// program's one window, "Bot Control" (buttons at the left, the light-sensor
// panel of all eight bots at the right), passes button presses to OnCommand
// on the window thread, and has OnCycle called on the link's exchange thread
// once per cycle while its running flag is set.
//
// One host object per process at a time: activeLibrary points to it. A host
// leaves activeLibrary when it is destroyed, and a new one may then be made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "win_names.h"  // beside this header, in the sources and where installed

class VideoWindow;

class VexBotLibrary {
public:
    // Writes "NativeBotInterface instanciated.", becomes activeLibrary and
    // creates the hidden window. While another host exists it shows the
    // message box "VexBotLibrary kann nur einmal instanziiert werden." and
    // the new object stays without a window.
    VexBotLibrary(HINSTANCE instance, int showCommand);
    // Writes "NativeBotInterface destructed."; the window stays, and the
    // "Bot Video" window is hidden.
    ~VexBotLibrary();
    VexBotLibrary(const VexBotLibrary&) = delete;
    VexBotLibrary& operator=(const VexBotLibrary&) = delete;

    // A 200 x 20 push button under the ones added before; pressing it calls
    // OnCommand(command).
    void AddButton(const char* caption, int command);
    // Shows the window and dispatches messages until the quit message. After
    // it returns no exchange cycle calls OnCycle until the loop runs again.
    // Without a window (construction stopped early) it returns at once.
    void RunMessageLoop();

    // Window thread: a button was pressed. The base does nothing.
    virtual void OnCommand(int command);
    // Exchange thread, once per cycle while running; false clears the running
    // flag. Must not call anything that waits for the exchange thread
    // (RequestBotControl, ReleaseBotControl, Connect) nor SendWindowMessage;
    // CloseConnection ends the link without waiting. The base does nothing
    // and returns true.
    virtual bool OnCycle();

    // Connect with the team name "Teamname": the strings widened in the
    // current locale, the port's low 16 bits. Connect's ResultCode, or -1 when
    // no memory could be had for the widened strings (Connect is not called).
    int ConnectToServer(const char* host, int port, const char* studentNumber);
    // The request functions with the bot index's low 8 bits; they wait for
    // the server's answer. Their ResultCode.
    int RequestBotControl(int bot);
    int ReleaseBotControl(int bot);
    // Drive(bot, second, first): each drive value's low 8 bits as a signed
    // value, second as speedA, first as speedB. Drive's ResultCode.
    int DriveBot(int bot, int first, int second);
    // The position queries with the bot index's low 16 bits.
    std::int32_t GetBotX(int bot);
    std::int32_t GetBotY(int bot);
    float GetBotAngle(int bot);
    // One channel (0 to 255) of the colour seen by a light sensor; each
    // call reads the sensor anew.
    int GetSensorRed(int bot, int sensor);
    int GetSensorGreen(int bot, int sensor);
    int GetSensorBlue(int bot, int sensor);

    // The camera in a second window, "Bot Video": the latest video frame,
    // scaled to fit, refreshed from the window thread whenever a new frame
    // has arrived. true asks the server for the video stream unless this
    // link already sends it (StartVideo waits for the answer), then shows
    // the window; false hides it and leaves the stream on. The window hides
    // itself when the link ends or ConnectToServer makes a new one, and its close
    // box hides it too. StartVideo's ResultCode (the window is hidden
    // unless it is 0), 0 for false, -1 on a host without a window. Window
    // thread only: never from OnCycle.
    int ShowVideo(bool show);
    // The "Bot Video" window; null until ShowVideo(true) made it.
    HWND GetVideoWindowHandle();

    bool IsRunning();
    void SetRunning(bool running);
    // Sends message (both parameters 0) to the host window and returns the
    // window procedure's result. From another thread it waits until the
    // window thread has handled it (0 when no message loop is running).
    LRESULT SendWindowMessage(unsigned int message);
    HWND GetWindowHandle();

protected:
    // Stops window messages and exchange cycles from reaching this host,
    // after waiting for a cycle call in progress. The end of RunMessageLoop
    // stops the cycles and the destructor does both; a subclass whose object
    // may be destroyed while a link runs without its loop having ended calls
    // it first in its own destructor: when the base destructor runs, the
    // subclass's part is already gone.
    void Retire();

private:
    HWND window_ = nullptr;
    int showCommand_ = 0;
    HINSTANCE instance_ = nullptr;
    int buttonCount_ = 0;
    std::atomic<bool> running_{false};    // written by both threads
    std::unique_ptr<VideoWindow> video_;  // made by the first ShowVideo
};

// The one host object, or null. Read by the window procedure and on the
// exchange thread.
extern std::atomic<VexBotLibrary*> activeLibrary;
