#pragma once
// The program's threading contract, in one place.
//
// - The main thread owns the windows, the program model (settings record, program state,
//   current picture, camera table; app/program_model.h), the detector and the transfer jobs.
//   Only it reads or changes them.
// - A worker thread (capture, picture download, clip writing) gets a copy of the settings it
//   needs when it starts and never touches the model's.
// - A worker hands its newest frame over through a FrameSlot (base/frame_slot.h): the buffer
//   changes hands under the slot's lock, with a sequence number, and the main thread takes it
//   up on its timer. Each camera has its own slot and locks; none is program-wide.
// - Every lock is a Mutex of base/thread_annotations.h: the fields it guards and the functions
//   that need it say so, clang checks them at compile time and debug builds at run time.
// - The timer's tick never sleeps or waits for a frame, a sound or a camera's first
//   pictures: what has to wait is a step taken on a later tick.
// - Events go out on the EventBus (base/event_bus.h): a subscriber's handler runs on a thread
//   of its own, or on the thread that drains its subscription (the window thread's timer).
// - Every function that runs on another thread says so in one line of its comment.
// - Main-thread-only code calls AssertMainThread(), which checks it in debug builds.

namespace vigilaro {

// True on the thread that started the program (the one that ran static initialisation).
bool OnMainThread();

// Marks the calling thread as the main one. For a program or test whose main thread is not
// the one that ran static initialisation; call it before any other thread starts.
void SetMainThread();

#ifdef NDEBUG
inline void AssertMainThread() {}
#else
void AssertMainThread();
#endif

}  // namespace vigilaro
