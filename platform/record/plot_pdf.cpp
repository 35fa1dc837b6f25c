// The PDF module: librsvg draws each page's SVG onto a page of a cairo PDF surface that
// writes into the plot's output as it goes.
#include "platform/record/plot_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace platform::record {

namespace {

// A4 in points: 210 and 297 mm at 72 points an inch.
constexpr double page_width_pt = 210 / 25.4 * 72;
// The page comes to about 595.28 by 841.89 points.
constexpr double page_height_pt = 297 / 25.4 * 72;

// Cairo calls back into write whenever it has bytes for the output, which can be inside any cairo
// call here. Exceptions must not cross cairo's C frames, so write keeps them in thrown_ and check
// throws them again once cairo has returned.
class CairoPages final : public PdfPages {
 public:
  CairoPages(ByteOutput& out, std::string_view title) : out_(out) {
    surface_ = cairo_pdf_surface_create_for_stream(&CairoPages::write, this, page_width_pt, page_height_pt);
    // Cairo wants a terminated string, which a string_view does not promise.
    const std::string title_text(title);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title_text.c_str());
    cr_ = cairo_create(surface_);
    // One check is enough for the three calls above: cairo hands back objects in an error state
    // rather than null, and a context made on a failed surface carries its error.
    check("cannot start the PDF");
  }
  ~CairoPages() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // The surface holds this as the closure of its writes, so the object must stay where it was
  // made.
  CairoPages(const CairoPages&) = delete;
  CairoPages& operator=(const CairoPages&) = delete;

  void draw(std::string_view svg, bool new_page) override {
    // The page is closed only when the next one begins. With new_page true, false, true, the first
    // piece closes nothing, as no page has been drawn on yet, the second joins it, and the third
    // closes page one.
    if (new_page && drawn_) {
      cairo_show_page(cr_);
      check("cannot write a page");
    }
    drawn_ = true;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) failed("cannot read a page's drawing", error);
    const RsvgRectangle page{0, 0, page_width_pt, page_height_pt};
    // The document is scaled to the whole page rectangle, so several pieces of one page land in
    // their own places over each other.
    const bool drawn = rsvg_handle_render_document(handle, cr_, &page, &error);
    g_object_unref(handle);
    if (!drawn) failed("cannot draw a page", error);
    check("cannot draw a page");
  }

  void finish() override {
    if (drawn_) cairo_show_page(cr_);
    cairo_surface_finish(surface_);
    check("cannot finish the PDF");
  }

 private:
  // Cairo's writes go to the output; what it throws waits until cairo has returned.
  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<CairoPages*>(closure);
    // After one failure the output is not touched again, and the first exception is the one kept.
    if (self->thrown_) return CAIRO_STATUS_WRITE_ERROR;
    try {
      self->out_.append(std::string_view(reinterpret_cast<const char*>(data), length));
    } catch (...) {
      self->thrown_ = std::current_exception();
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  void check(const char* doing) {
    // The output's own exception goes first, since cairo would report it merely as a write error.
    if (thrown_) std::rethrow_exception(thrown_);
    cairo_status_t status = cairo_status(cr_);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error(std::string(doing) + ": " + cairo_status_to_string(status));
    }
  }

  [[noreturn]] void failed(const char* doing, GError* error) {
    // The message is copied before the GError that owns it is freed.
    const std::string why = error != nullptr ? error->message : "no reason given";
    if (error != nullptr) g_error_free(error);
    if (thrown_) std::rethrow_exception(thrown_);
    throw std::runtime_error(std::string(doing) + ": " + why);
  }

  ByteOutput& out_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::exception_ptr thrown_;
  bool drawn_ = false;  // onto the page still open
};

std::unique_ptr<PdfPages> open_pdf(ByteOutput& out, std::string_view title) {
  return std::make_unique<CairoPages>(out, title);
}

constexpr PdfModule table{module_interface, &open_pdf};

}  // namespace

}  // namespace platform::record

// The C linkage keeps the symbol's name unmangled, so that it matches the one given in pdf_module;
// the two must change together.
extern "C" [[gnu::visibility("default")]] const platform::record::PdfModule* music_plot_pdf_module() {
  return &platform::record::table;
}
