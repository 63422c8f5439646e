// SDL, loaded the first time the program calls it (a window, a host audio device, the
// speaker's device), not at start: a run on files never loads it, nor the libraries only it
// needs. The program does not link SDL; each function it calls is defined here with SDL's
// own declaration and forwards to the library's, found on its first call. A function the
// program calls that is not here is therefore a link error, never a silent fallback: add
// it with the others (its declaration, what it gives on failure).
//
// Where the library cannot be loaded each function fails as SDL's own failure looks (-1,
// a null pointer, 0, SDL_FALSE), and SDL_GetError says why, so the window and the devices
// report it as any other failure to open them. A library without one of the functions
// fails that call alone, with SDL's error naming it.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>
#include <string>

namespace {

constexpr const char *library_name = "libSDL2-2.0.so.0";

struct Library {
    void *handle = nullptr;
    std::string error; // why it could not be loaded
};

const Library &library() {
    static const Library loaded = [] {
        Library l;
        l.handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            const char *why = dlerror();
            l.error = why ? why : std::string("cannot load ") + library_name;
        }
        return l;
    }();
    return loaded;
}

using SetError = int (*)(const char *, ...);

// The library's function of that name, or nullptr (the library or the function missing).
void *symbol(const char *name) {
    const Library &l = library();
    if (!l.handle) return nullptr;
    void *f = dlsym(l.handle, name);
    if (!f)
        if (auto set_error = reinterpret_cast<SetError>(dlsym(l.handle, "SDL_SetError")))
            set_error("%s is not in %s", name, library_name);
    return f;
}

} // namespace

// The real function, looked up once (thread-safe: a static's initialisation).
#define MTHELL_SDL_REAL(name)                                                                      \
    static const auto real = reinterpret_cast<decltype(&name)>(symbol(#name))

extern "C" {

// ---- errors, hints, memory

const char *SDL_GetError(void) {
    MTHELL_SDL_REAL(SDL_GetError);
    return real ? real() : library().error.c_str();
}

SDL_bool SDL_SetHint(const char *name, const char *value) {
    MTHELL_SDL_REAL(SDL_SetHint);
    return real ? real(name, value) : SDL_FALSE;
}

const char *SDL_GetHint(const char *name) {
    MTHELL_SDL_REAL(SDL_GetHint);
    return real ? real(name) : nullptr;
}

void SDL_free(void *mem) {
    MTHELL_SDL_REAL(SDL_free);
    if (real) real(mem); // without the library, nothing of it was handed out
}

// ---- subsystems

int SDL_InitSubSystem(Uint32 flags) {
    MTHELL_SDL_REAL(SDL_InitSubSystem);
    return real ? real(flags) : -1;
}

void SDL_QuitSubSystem(Uint32 flags) {
    MTHELL_SDL_REAL(SDL_QuitSubSystem);
    if (real) real(flags);
}

// ---- audio

int SDL_GetNumAudioDevices(int iscapture) {
    MTHELL_SDL_REAL(SDL_GetNumAudioDevices);
    return real ? real(iscapture) : -1;
}

const char *SDL_GetAudioDeviceName(int index, int iscapture) {
    MTHELL_SDL_REAL(SDL_GetAudioDeviceName);
    return real ? real(index, iscapture) : nullptr;
}

int SDL_GetAudioDeviceSpec(int index, int iscapture, SDL_AudioSpec *spec) {
    MTHELL_SDL_REAL(SDL_GetAudioDeviceSpec);
    return real ? real(index, iscapture, spec) : -1;
}

int SDL_GetDefaultAudioInfo(char **name, SDL_AudioSpec *spec, int iscapture) {
    MTHELL_SDL_REAL(SDL_GetDefaultAudioInfo);
    return real ? real(name, spec, iscapture) : -1;
}

const char *SDL_GetCurrentAudioDriver(void) {
    MTHELL_SDL_REAL(SDL_GetCurrentAudioDriver);
    return real ? real() : nullptr;
}

SDL_AudioDeviceID SDL_OpenAudioDevice(const char *device, int iscapture,
                                      const SDL_AudioSpec *desired, SDL_AudioSpec *obtained,
                                      int allowed_changes) {
    MTHELL_SDL_REAL(SDL_OpenAudioDevice);
    return real ? real(device, iscapture, desired, obtained, allowed_changes) : 0;
}

SDL_AudioStatus SDL_GetAudioDeviceStatus(SDL_AudioDeviceID dev) {
    MTHELL_SDL_REAL(SDL_GetAudioDeviceStatus);
    return real ? real(dev) : SDL_AUDIO_STOPPED;
}

void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on) {
    MTHELL_SDL_REAL(SDL_PauseAudioDevice);
    if (real) real(dev, pause_on);
}

void SDL_CloseAudioDevice(SDL_AudioDeviceID dev) {
    MTHELL_SDL_REAL(SDL_CloseAudioDevice);
    if (real) real(dev);
}

// ---- displays and windows

int SDL_GetCurrentDisplayMode(int displayIndex, SDL_DisplayMode *mode) {
    MTHELL_SDL_REAL(SDL_GetCurrentDisplayMode);
    return real ? real(displayIndex, mode) : -1;
}

int SDL_GetDisplayUsableBounds(int displayIndex, SDL_Rect *rect) {
    MTHELL_SDL_REAL(SDL_GetDisplayUsableBounds);
    return real ? real(displayIndex, rect) : -1;
}

SDL_Window *SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags) {
    MTHELL_SDL_REAL(SDL_CreateWindow);
    return real ? real(title, x, y, w, h, flags) : nullptr;
}

void SDL_DestroyWindow(SDL_Window *window) {
    MTHELL_SDL_REAL(SDL_DestroyWindow);
    if (real) real(window);
}

void SDL_HideWindow(SDL_Window *window) {
    MTHELL_SDL_REAL(SDL_HideWindow);
    if (real) real(window);
}

Uint32 SDL_GetWindowFlags(SDL_Window *window) {
    MTHELL_SDL_REAL(SDL_GetWindowFlags);
    return real ? real(window) : 0;
}

int SDL_GetWindowDisplayIndex(SDL_Window *window) {
    MTHELL_SDL_REAL(SDL_GetWindowDisplayIndex);
    return real ? real(window) : -1;
}

SDL_bool SDL_GetWindowWMInfo(SDL_Window *window, SDL_SysWMinfo *info) {
    MTHELL_SDL_REAL(SDL_GetWindowWMInfo);
    return real ? real(window, info) : SDL_FALSE;
}

void SDL_SetWindowTitle(SDL_Window *window, const char *title) {
    MTHELL_SDL_REAL(SDL_SetWindowTitle);
    if (real) real(window, title);
}

void SDL_SetWindowMinimumSize(SDL_Window *window, int min_w, int min_h) {
    MTHELL_SDL_REAL(SDL_SetWindowMinimumSize);
    if (real) real(window, min_w, min_h);
}

int SDL_SetWindowFullscreen(SDL_Window *window, Uint32 flags) {
    MTHELL_SDL_REAL(SDL_SetWindowFullscreen);
    return real ? real(window, flags) : -1;
}

void *SDL_GL_GetProcAddress(const char *proc) {
    MTHELL_SDL_REAL(SDL_GL_GetProcAddress);
    return real ? real(proc) : nullptr;
}

// ---- rendering

SDL_Renderer *SDL_CreateRenderer(SDL_Window *window, int index, Uint32 flags) {
    MTHELL_SDL_REAL(SDL_CreateRenderer);
    return real ? real(window, index, flags) : nullptr;
}

void SDL_DestroyRenderer(SDL_Renderer *renderer) {
    MTHELL_SDL_REAL(SDL_DestroyRenderer);
    if (real) real(renderer);
}

int SDL_GetRendererInfo(SDL_Renderer *renderer, SDL_RendererInfo *info) {
    MTHELL_SDL_REAL(SDL_GetRendererInfo);
    return real ? real(renderer, info) : -1;
}

int SDL_GetRendererOutputSize(SDL_Renderer *renderer, int *w, int *h) {
    MTHELL_SDL_REAL(SDL_GetRendererOutputSize);
    return real ? real(renderer, w, h) : -1;
}

int SDL_SetRenderDrawColor(SDL_Renderer *renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    MTHELL_SDL_REAL(SDL_SetRenderDrawColor);
    return real ? real(renderer, r, g, b, a) : -1;
}

int SDL_RenderClear(SDL_Renderer *renderer) {
    MTHELL_SDL_REAL(SDL_RenderClear);
    return real ? real(renderer) : -1;
}

int SDL_RenderCopy(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *srcrect,
                   const SDL_Rect *dstrect) {
    MTHELL_SDL_REAL(SDL_RenderCopy);
    return real ? real(renderer, texture, srcrect, dstrect) : -1;
}

void SDL_RenderPresent(SDL_Renderer *renderer) {
    MTHELL_SDL_REAL(SDL_RenderPresent);
    if (real) real(renderer);
}

SDL_Texture *SDL_CreateTexture(SDL_Renderer *renderer, Uint32 format, int access, int w, int h) {
    MTHELL_SDL_REAL(SDL_CreateTexture);
    return real ? real(renderer, format, access, w, h) : nullptr;
}

void SDL_DestroyTexture(SDL_Texture *texture) {
    MTHELL_SDL_REAL(SDL_DestroyTexture);
    if (real) real(texture);
}

int SDL_SetTextureScaleMode(SDL_Texture *texture, SDL_ScaleMode scaleMode) {
    MTHELL_SDL_REAL(SDL_SetTextureScaleMode);
    return real ? real(texture, scaleMode) : -1;
}

int SDL_UpdateTexture(SDL_Texture *texture, const SDL_Rect *rect, const void *pixels, int pitch) {
    MTHELL_SDL_REAL(SDL_UpdateTexture);
    return real ? real(texture, rect, pixels, pitch) : -1;
}

int SDL_RenderFlush(SDL_Renderer *renderer) {
    MTHELL_SDL_REAL(SDL_RenderFlush);
    return real ? real(renderer) : -1;
}

int SDL_UpdateWindowSurfaceRects(SDL_Window *window, const SDL_Rect *rects, int numrects) {
    MTHELL_SDL_REAL(SDL_UpdateWindowSurfaceRects);
    return real ? real(window, rects, numrects) : -1;
}

// ---- events and keys

int SDL_PollEvent(SDL_Event *event) {
    MTHELL_SDL_REAL(SDL_PollEvent);
    return real ? real(event) : 0;
}

int SDL_WaitEventTimeout(SDL_Event *event, int timeout) {
    MTHELL_SDL_REAL(SDL_WaitEventTimeout);
    return real ? real(event, timeout) : 0;
}

Uint8 SDL_EventState(Uint32 type, int state) {
    MTHELL_SDL_REAL(SDL_EventState);
    return real ? real(type, state) : Uint8(SDL_DISABLE);
}

void SDL_StartTextInput(void) {
    MTHELL_SDL_REAL(SDL_StartTextInput);
    if (real) real();
}

const char *SDL_GetKeyName(SDL_Keycode key) {
    MTHELL_SDL_REAL(SDL_GetKeyName);
    return real ? real(key) : "";
}

} // extern "C"
