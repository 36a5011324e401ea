#include "platform/capture/window/x11_video.h"

#include "platform/capture/window/preview_image.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtEndian>
#include <functional>
#include <utility>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace vfw {

namespace {

// The picture's own window. It takes no input (clicks and moves reach the capture window under
// it, as if it were not there) and no focus; when the server shows a part of it again, the last
// picture is put there again.
class VideoSurface final : public QWindow {
public:
    VideoSurface()
    {
        setFlags(Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    }
    std::function<void()> exposed;

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (isExposed() && exposed)
            exposed();
    }
};

// One picture's worth of memory shared with the X server. The server reads it after a put; the
// reply to a request sent right behind the put says it has done so.
struct SharedPicture {
    xcb_shm_seg_t segment = 0;
    std::uint8_t* bits = nullptr;
    xcb_get_input_focus_cookie_t done{};
    bool reading = false;  // a put was sent and its `done` reply not yet taken
};

// The visual of `window`, when it has 32-bit pixels the picture can be drawn into as it is:
// 0x00RRGGBB words, low byte first.
bool TakesOurPixels(xcb_connection_t* c, xcb_window_t window, std::uint8_t& depth)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        return false;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (attributes == nullptr)
        return false;
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem > 0; xcb_screen_next(&screen))
        for (auto d = xcb_screen_allowed_depths_iterator(screen.data); d.rem > 0; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != visual)
                    continue;
                if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR || v.data->red_mask != 0xFF0000u ||
                    v.data->green_mask != 0xFF00u || v.data->blue_mask != 0xFFu ||
                    (d.data->depth != 24 && d.data->depth != 32))
                    return false;
                for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
                    if (f.data->depth == d.data->depth) {
                        depth = d.data->depth;
                        return f.data->bits_per_pixel == 32;
                    }
                return false;
            }
    return false;
}

}  // namespace

struct X11Video::State {
    QWidget* owner = nullptr;
    xcb_connection_t* c = nullptr;
    VideoSurface* surface = nullptr;  // owned by the container
    QWidget* container = nullptr;     // a child of the owner
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 24;
    QSize size;
    SharedPicture pictures[2];
    int next = 0;
    int shown = -1;  // the picture on the screen, put again when the server asks
    bool refused = false;  // the server would not share memory: not asked again

    ~State()
    {
        Release();
        if (gc != 0)
            xcb_free_gc(c, gc);
        xcb_flush(c);
        delete container;  // and the surface with it
    }

    // Waits until the server has read `p` from its last put.
    void Finish(SharedPicture& p)
    {
        if (p.reading)
            std::free(xcb_get_input_focus_reply(c, p.done, nullptr));
        p.reading = false;
    }

    void Release()
    {
        for (SharedPicture& p : pictures) {
            Finish(p);
            if (p.segment != 0)
                xcb_shm_detach(c, p.segment);
            if (p.bits != nullptr)
                ::shmdt(p.bits);
            p = {};
        }
        shown = -1;
        size = QSize();
    }

    // Shared memory for pictures of `wanted` size; false when the server cannot share it (a
    // display on another machine).
    bool Allocate(QSize wanted)
    {
        Release();
        const std::size_t bytes = static_cast<std::size_t>(wanted.width()) * static_cast<std::size_t>(wanted.height()) * 4;
        for (SharedPicture& p : pictures) {
            // Readable and writable by this user only: the server runs as whoever may use this display.
            const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (id < 0)
                return false;
            void* at = ::shmat(id, nullptr, 0);
            if (at == reinterpret_cast<void*>(-1)) {
                ::shmctl(id, IPC_RMID, nullptr);
                return false;
            }
            p.bits = static_cast<std::uint8_t*>(at);
            p.segment = xcb_generate_id(c);
            xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, p.segment, static_cast<std::uint32_t>(id), 0));
            // Marked for removal now: it goes when both sides have let go, even if we crash.
            ::shmctl(id, IPC_RMID, nullptr);
            if (error != nullptr) {
                std::free(error);
                p.segment = 0;
                return false;
            }
        }
        size = wanted;
        return true;
    }

    void Put(int index)
    {
        SharedPicture& p = pictures[index];
        if (p.reading)
            xcb_discard_reply(c, p.done.sequence);
        const auto w = static_cast<std::uint16_t>(size.width()), h = static_cast<std::uint16_t>(size.height());
        xcb_shm_put_image(c, window, gc, w, h, 0, 0, w, h, 0, 0, depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, p.segment, 0);
        p.done = xcb_get_input_focus(c);
        p.reading = true;
        xcb_flush(c);
        shown = index;
    }
};

X11Video::X11Video(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Video::~X11Video() = default;

std::unique_ptr<X11Video> X11Video::Create(QWidget& owner)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr)
        return nullptr;
    xcb_shm_query_version_reply_t* shm = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    if (shm == nullptr)
        return nullptr;
    std::free(shm);

    auto state = std::make_unique<State>();
    state->owner = &owner;
    state->c = c;
    state->surface = new VideoSurface;
    state->container = QWidget::createWindowContainer(state->surface, &owner);
    state->container->setAttribute(Qt::WA_TransparentForMouseEvents);
    state->container->setFocusPolicy(Qt::NoFocus);
    state->container->setGeometry(owner.rect());
    state->container->hide();
    state->surface->create();
    state->window = static_cast<xcb_window_t>(state->surface->winId());
    if (state->window == 0 || !TakesOurPixels(c, state->window, state->depth))
        return nullptr;
    state->gc = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, state->gc, state->window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    State* s = state.get();
    state->surface->exposed = [s] {
        if (s->shown >= 0)
            s->Put(s->shown);
    };
    return std::unique_ptr<X11Video>(new X11Video(std::move(state)));
}

bool X11Video::Show(const Frame& frame, bool scale)
{
    State& s = *state_;
    const QSize wanted = s.owner->size();
    // A scaled screen would need the picture at its own pixel size: left to the owner's painting.
    if (s.refused || wanted.isEmpty() || s.owner->devicePixelRatioF() != 1.0 || wanted.width() > 0x7FFF ||
        wanted.height() > 0x7FFF) {
        Hide();
        return false;
    }
    if (wanted != s.size && !s.Allocate(wanted)) {
        s.Release();
        s.refused = true;
        Hide();
        return false;
    }
    SharedPicture& p = s.pictures[s.next];
    s.Finish(p);  // the server read it a frame ago; this rarely waits
    DrawPreview(frame, wanted, scale, p.bits, static_cast<qsizetype>(wanted.width()) * 4);
    if (s.container->geometry() != s.owner->rect())
        s.container->setGeometry(s.owner->rect());
    if (!s.container->isVisible())
        s.container->show();  // a put before the window is on the screen is put again when it shows
    s.Put(s.next);
    s.next ^= 1;
    return true;
}

void X11Video::Hide()
{
    state_->container->hide();
}

}  // namespace vfw
