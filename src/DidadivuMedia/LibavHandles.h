/*
 * Gives libav objects unique_ptr owners, so they are released on every way out of a scope,
 * exceptions included. The libav free functions take a pointer's address and null it, so each
 * deleter passes its own copy.
 */
#pragma once

// Owners for libav handles (internal to this module).

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace DidadivuMedia::Libav {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
// Drops one reference; the buffer itself is freed when the last reference goes.
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using BufferRef = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

}  // namespace DidadivuMedia::Libav
