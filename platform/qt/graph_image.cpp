// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/graph_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPainter>

#include "platform/atomic_file.h"
#include "platform/qt/qt_chart_canvas.h"

namespace wattline::platform {

namespace {

// Any format other than Jpeg is written as PNG.
const char* qtFormatName(ImageFormat format) {
    return format == ImageFormat::Jpeg ? "jpeg" : "png";
}

}  // namespace

QImage renderGraphImage(ImageSize size, const std::function<void(ChartCanvas&)>& draw,
                        bool& painted) {
    // Reset first, so that every early return reports that nothing was drawn.
    painted = false;
    // A zero or negative dimension returns a null image without trying to allocate one.
    if (size.width < 1 || size.height < 1) {
        return {};
    }
    QImage image(size.width, size.height, QImage::Format_RGB888);
    // A null image here means allocation failed; it is returned with painted still false, so the
    // caller can tell this apart from a painting failure.
    if (image.isNull()) {
        return image;
    }
    image.fill(Qt::white);
    QPainter painter;
    if (!painter.begin(&image)) {
        return image;
    }
    {
        // The canvas lives in its own scope so its destructor restores the painter's state before
        // painter.end().
        QtChartCanvas canvas(painter);
        draw(canvas);
    }
    painter.end();
    painted = true;
    return image;
}

GraphImageResult saveImage(const QImage& image, ImageFormat format,
                           const std::filesystem::path& path, std::string& detail) {
    const char* name = qtFormatName(format);
    // Checking the plugin list first lets a missing encoder be reported as NoEncoder rather than
    // as a write failure.
    if (!QImageWriter::supportedImageFormats().contains(name)) {
        detail = std::string("no ") + name + " encoder";
        return GraphImageResult::NoEncoder;
    }
    // The image is encoded completely into memory before any file is opened, so an encoding
    // failure never touches the target.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, name);
        if (!writer.write(image)) {
            detail = writer.errorString().toStdString();
            return GraphImageResult::WriteFailed;
        }
    }
    auto file = AtomicFileWriter::create(path, detail);
    if (!file) {
        return GraphImageResult::WriteFailed;
    }
    // A failed write is reported by the commit, which then leaves the target alone.
    file->write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!file->commit(detail)) {
        return GraphImageResult::WriteFailed;
    }
    return GraphImageResult::Saved;
}

}  // namespace wattline::platform
