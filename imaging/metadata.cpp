/*
 * Reads the EXIF, XMP, IPTC, colour profile and resolution of an image file into a PhotoMetadata,
 * and writes the first three into a newly encoded file. Reading takes the codec's own extras
 * first, then lets Exiv2 add the rest, dropping tags that describe the source's pixel storage.
 * Writing decodes the stored blocks, adjusts them to the new upright image and writes them
 * together, or block by block if that fails. Both directions call startExiv2 before using the
 * library, and Exiv2's warnings go to the log.
 */
#include "imaging/metadata.hpp"

#include <algorithm>
#include <array>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <mutex>
#include <string_view>

#include "imaging/internal/codec_extras.hpp"
#include "imaging/internal/metadata_embed.hpp"
#include "imaging/stored_format.hpp"
#include "platform/log.hpp"

namespace lumora {
namespace {

using Bytes = std::span<const std::uint8_t>;

void exiv2Message(int, const char* message) {
    std::string_view text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // The trimmed view is not terminated where it ends, so its length is passed as the precision.
    log("Exiv2: %.*s", static_cast<int>(text.size()), text.data());
}

// The XMP toolkit keeps global state: every thread that parses XMP goes through this lock.
std::recursive_mutex xmpMutex;
// The toolkit calls this with true on entering and false on leaving. The mutex is recursive so
// that a thread already holding it can enter again.
void xmpLock(void*, bool lock) {
    if (lock)
        xmpMutex.lock();
    else
        xmpMutex.unlock();
}

void startExiv2() {
    static std::once_flag once;
    // call_once makes threads that arrive together wait until the handler and the XMP toolkit are
    // ready. If the setup throws, the next call tries again.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(exiv2Message);
        Exiv2::XmpParser::initialize(xmpLock, nullptr);
    });
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// IFD0 tags that locate or describe the source file's own pixel data, or hold blocks carried
// on their own (profile, XMP, IPTC) or not at all (Photoshop's resources, with their
// thumbnail). Exiv2 drops some of them itself when it writes a JPEG, not all, and not for PNG.
constexpr std::array kSourceStructure = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.SubIFDs",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.JPEGInterchangeFormat",
    "Exif.Image.JPEGInterchangeFormatLength",
    "Exif.Image.YCbCrSubSampling",
    "Exif.Image.InterColorProfile",
    "Exif.Image.XMLPacket",
    "Exif.Image.IPTCNAA",
    "Exif.Image.ImageResources",
};

void dropSourceStructure(Exiv2::ExifData& exif) {
    // erase invalidates the iterator and a key may occur more than once, so the lookup is repeated
    // until nothing is found.
    for (const char* key : kSourceStructure) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        while (it != exif.end()) {
            exif.erase(it);
            it = exif.findKey(Exiv2::ExifKey(key));
        }
    }
    // IFD1 holds the thumbnail; further IFDs hold other renditions of the source's pixels.
    for (auto it = exif.begin(); it != exif.end();) {
        // The group "Image" is the main directory and stays; numbered ones such as "Image2" match
        // the prefix but not the exact name and go.
        const std::string group = it->groupName();
        const bool otherImage = group == "Thumbnail" || startsWith(group, "SubImage") ||
                                startsWith(group, "SubThumb") ||
                                (startsWith(group, "Image") && group != "Image");
        it = otherImage ? exif.erase(it) : std::next(it);
    }
}

std::optional<Resolution> exifResolution(const Exiv2::ExifData& exif) {
    const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
    const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
    if (x == exif.end() || y == exif.end() || x->count() == 0 || y->count() == 0)
        return std::nullopt;
    const double xv = x->toFloat(), yv = y->toFloat();
    // The negated comparison also rejects NaN, which `xv <= 0.0` would let through.
    if (!(xv > 0.0) || !(yv > 0.0)) return std::nullopt;
    const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    const long u = unit != exif.end() && unit->count() > 0 ? unit->toLong() : 2;  // inch by default
    // Only codes 2 (inch) and 3 (centimetre) give a physical size. A unit of 1, for example,
    // yields no resolution, which lets the codec's value step in later.
    if (u != 2 && u != 3) return std::nullopt;
    return Resolution{xv, yv, u == 2 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre};
}

// The parts Exiv2 handles, made true of an upright image of `width` x `height`.
void fitExif(Exiv2::ExifData& exif, int width, int height) {
    dropSourceStructure(exif);
    auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // The pixels are already upright, so an old value such as 6 would make a viewer turn them
    // again. A missing tag is not added.
    if (orientation != exif.end()) exif["Exif.Image.Orientation"] = std::uint16_t(1);
    const bool hasExifIfd = std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& d) {
        return d.groupName() == "Photo";
    });
    // The dimensions belong to the "Photo" group and are set only if it already has entries, so a
    // file without that group does not gain one.
    if (hasExifIfd) {
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    }
}

void fitXmp(Exiv2::XmpData& xmp, int width, int height) {
    static constexpr std::array kDropped = {
        "Xmp.tiff.ImageWidth",          "Xmp.tiff.ImageLength",
        "Xmp.tiff.BitsPerSample",       "Xmp.tiff.Compression",
        "Xmp.tiff.SamplesPerPixel",     "Xmp.tiff.PhotometricInterpretation",
        "Xmp.tiff.PlanarConfiguration", "Xmp.tiff.YCbCrSubSampling",
        "Xmp.xmp.Thumbnails",
    };
    // Keys are matched by prefix because a structured property spreads over several keys:
    // "Xmp.xmp.Thumbnails" also catches "Xmp.xmp.Thumbnails[1]" and what lies below it.
    for (auto it = xmp.begin(); it != xmp.end();) {
        const std::string key = it->key();
        const bool dropped = std::any_of(kDropped.begin(), kDropped.end(),
                                         [&](const char* k) { return startsWith(key, k); });
        it = dropped ? xmp.erase(it) : std::next(it);
    }
    if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end())
        xmp["Xmp.tiff.Orientation"] = "1";
    if (xmp.findKey(Exiv2::XmpKey("Xmp.exif.PixelXDimension")) != xmp.end())
        xmp["Xmp.exif.PixelXDimension"] = std::to_string(width);
    if (xmp.findKey(Exiv2::XmpKey("Xmp.exif.PixelYDimension")) != xmp.end())
        xmp["Xmp.exif.PixelYDimension"] = std::to_string(height);
}

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened looks the same as an empty one; readPhotoMetadataFile returns
    // null for both.
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void readExiv2Parts(Bytes file, PhotoMetadata& out) {
    // Parts are stored in `out` as they are found, so an exception midway leaves the earlier ones
    // in place. readPhotoMetadata relies on this when it keeps what a failed read gave.
    const auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    image->readMetadata();

    Exiv2::ExifData exif = image->exifData();
    if (!exif.empty()) {
        out.resolution = exifResolution(exif);
        // A TIFF photo keeps its profile among its tags; Exiv2 hands it over for the others.
        const auto tiffProfile = exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
        // This has to come before dropSourceStructure, which removes the profile tag. A profile
        // already found by the codec reader is not replaced.
        if (out.iccProfile.empty() && tiffProfile != exif.end() && tiffProfile->size() > 0) {
            out.iccProfile.resize(tiffProfile->size());
            tiffProfile->copy(out.iccProfile.data(), Exiv2::invalidByteOrder);
        }
        dropSourceStructure(exif);
    }
    // Emptiness is tested again because dropping the structural tags may have removed everything,
    // and then no EXIF block is stored.
    if (!exif.empty()) {
        Exiv2::ByteOrder order = image->byteOrder();
        // Encoding needs a definite byte order, so little-endian stands in when the image reports
        // none.
        if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, exif);
        out.exif.assign(blob.begin(), blob.end());
    }
    // Exiv2 keeps a packet it could not parse; only one it understood can be made true later.
    if (!image->xmpData().empty()) {
        // The file's own packet is preferred as it stands; the properties are serialised afresh
        // only when there is no packet text.
        out.xmp = image->xmpPacket();
        if (out.xmp.empty()) Exiv2::XmpParser::encode(out.xmp, image->xmpData());
    }
    if (!image->iptcData().empty()) {
        const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image->iptcData());
        if (iptc.size_ > 0) out.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
    }
    // Exiv2's copy of the profile is the last resort, after the codec reader and the TIFF tag.
    if (out.iccProfile.empty() && image->iccProfileDefined()) {
        const Exiv2::DataBuf* icc = image->iccProfile();
        out.iccProfile.assign(icc->pData_, icc->pData_ + icc->size_);
    }
}

// The three blocks written together by writeExiv2Parts; an empty member means that the output
// carries no such block.
struct Exiv2Parts {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
};

std::vector<std::uint8_t> writeExiv2Parts(const std::vector<std::uint8_t>& encoded,
                                          const Exiv2Parts& parts) {
    const auto image = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
    // Read first: what the codec wrote (the profile above all) is then written back.
    image->readMetadata();
    // Each setter replaces the whole block just read, so `parts` must hold everything that should
    // remain, not only what is new.
    image->setExifData(parts.exif);
    image->setXmpData(parts.xmp);
    image->setIptcData(parts.iptc);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // The result lives in the image's own memory buffer and `encoded` is left intact. The position
    // is moved to the start because reading begins wherever the last operation stopped.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    return {written.pData_, written.pData_ + written.size_};
}

// The JPEG without its EXIF segments: a damaged EXIF block stops Exiv2 from reading the
// others, which are then read without it.
std::vector<std::uint8_t> withoutJpegExif(Bytes b) {
    // The two-byte start marker is copied first; the limit covers input shorter than that.
    std::vector<std::uint8_t> out(b.begin(), b.begin() + std::min<std::size_t>(2, b.size()));
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;  // image data: no more headers
        // The length is big-endian and counts its own two bytes but not the marker: 0x00 0x10
        // means 16, so the segment ends 18 bytes after `at`. Since `end` is at least `at` + 2, the
        // loop moves on even with a length of 0.
        const std::size_t end = at + 2 + ((std::size_t(b[at + 2]) << 8) | b[at + 3]);
        // A segment that claims to run past the end stops the walk, and the rest is copied as it
        // is.
        if (end > b.size()) break;
        // XMP uses the same 0xE1 marker, so the "Exif" signature decides. The 10 bytes cover
        // marker, length and the six-byte signature.
        const bool exif = marker == 0xE1 && end - at >= 10 &&
                          std::equal(b.begin() + at + 4, b.begin() + at + 8, "Exif");
        if (!exif) out.insert(out.end(), b.begin() + at, b.begin() + end);
        at = end;
    }
    out.insert(out.end(), b.begin() + std::min(at, b.size()), b.end());
    return out;
}

}  // namespace

PhotoMetadata readPhotoMetadata(Bytes file, const std::string& name) {
    PhotoMetadata out;
    const std::optional<StoredFormat> format = sniffFormat(file);
    if (!format) return out;  // only what the decoder reads reaches Exiv2
    internal::CodecExtras extras;
    if (*format == StoredFormat::Jpeg) extras = internal::readJpegExtras(file);
    if (*format == StoredFormat::Png) extras = internal::readPngExtras(file);
    // The codec's profile goes in before Exiv2 runs, because readExiv2Parts fills the profile only
    // when it is still empty.
    out.iccProfile = std::move(extras.iccProfile);
    try {
        startExiv2();
        readExiv2Parts(file, out);
    } catch (const std::exception& e) {
        log("Metadata of %s not read: %s", name.c_str(), e.what());
        if (*format == StoredFormat::Jpeg) {
            // The second attempt writes into the same object, so the state after the first is
            // saved and restored if the second fails too. A failed retry therefore loses nothing
            // already read.
            const PhotoMetadata keep = out;
            try {
                // The stripped copy is a temporary that lives until the call returns, which is
                // long enough for the view passed in.
                readExiv2Parts(withoutJpegExif(file), out);
                log("Metadata of %s read without its EXIF block", name.c_str());
            } catch (...) {
                out = keep;
            }
        }
    } catch (...) {
        log("Metadata of %s not read", name.c_str());
    }
    // The EXIF resolution is what photo tools show; the codec's field only fills a gap.
    if (!out.resolution) out.resolution = extras.resolution;
    return out;
}

std::shared_ptr<const PhotoMetadata> readPhotoMetadataFile(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = readAll(path);
    if (bytes.empty()) return nullptr;
    PhotoMetadata metadata = readPhotoMetadata(bytes, path.string());
    // Null stands for "nothing to carry", so callers must test the pointer before using it.
    if (metadata.empty()) return nullptr;
    return std::make_shared<const PhotoMetadata>(std::move(metadata));
}

namespace internal {

std::vector<std::uint8_t> embedExiv2Metadata(std::vector<std::uint8_t> encoded,
                                             const PhotoMetadata& metadata, int width, int height) {
    // Without any of the three blocks the file comes back unchanged and Exiv2 is not started.
    if (metadata.exif.empty() && metadata.xmp.empty() && metadata.iptc.empty()) return encoded;
    Exiv2Parts parts;
    try {
        startExiv2();
        if (!metadata.exif.empty()) {
            Exiv2::ExifParser::decode(parts.exif, metadata.exif.data(),
                                      static_cast<std::uint32_t>(metadata.exif.size()));
            fitExif(parts.exif, width, height);
        }
        // decode returns 0 on success; only then are the properties adjusted to the new size.
        if (!metadata.xmp.empty() && Exiv2::XmpParser::decode(parts.xmp, metadata.xmp) == 0)
            fitXmp(parts.xmp, width, height);
        if (!metadata.iptc.empty())
            Exiv2::IptcParser::decode(parts.iptc, metadata.iptc.data(),
                                      static_cast<std::uint32_t>(metadata.iptc.size()));
    } catch (const std::exception& e) {
        log("Metadata not written: %s", e.what());
        return encoded;
    }
    try {
        // writeExiv2Parts takes `encoded` by const reference, so after a failure the original
        // bytes are still there for the fallback below.
        return writeExiv2Parts(encoded, parts);
    } catch (const std::exception& e) {
        log("Metadata not written whole: %s", e.what());
    }
    // One block the format cannot hold (an EXIF block over a JPEG segment, say) must not cost
    // the others: each goes in on its own.
    std::vector<std::uint8_t> out = std::move(encoded);
    const std::array<Exiv2Parts, 3> single = {Exiv2Parts{parts.exif, {}, {}},
                                              Exiv2Parts{{}, parts.xmp, {}},
                                              Exiv2Parts{{}, {}, parts.iptc}};
    // `kept` gathers the blocks that have been written successfully so far, in step with `out`.
    Exiv2Parts kept;
    for (const Exiv2Parts& part : single) {
        if (part.exif.empty() && part.xmp.empty() && part.iptc.empty()) continue;
        // Every write replaces all three blocks, so a trial carries the accepted ones plus the new
        // one. If EXIF fails, the next trial is XMP alone and the last is XMP with IPTC.
        Exiv2Parts trial = kept;
        if (!part.exif.empty()) trial.exif = part.exif;
        if (!part.xmp.empty()) trial.xmp = part.xmp;
        if (!part.iptc.empty()) trial.iptc = part.iptc;
        try {
            // `out` and `kept` change only after the write has succeeded; an exception leaves both
            // at the last good state and the loop goes on to the next block.
            std::vector<std::uint8_t> written = writeExiv2Parts(out, trial);
            out = std::move(written);
            kept = trial;
        } catch (const std::exception& e) {
            log("Metadata block not written: %s", e.what());
        }
    }
    return out;
}

}  // namespace internal
}  // namespace lumora
