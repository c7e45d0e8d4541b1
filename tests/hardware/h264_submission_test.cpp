// Our H.264 decoder and FFmpeg's must tell the adapter the same about every picture.

#include <va/va.h>

#include "decoders/dxva/dxva_decoder.h"
#include "decoders/h264/picture_parser.h"
#include "hardware/gpu_fixture.h"
#include "hardware/h264_writer.h"
#include "support/command.h"

namespace drevo::test {
namespace {

/// Puts a submission into words that do not depend on the choice of surfaces or on the order of the reference frames.
class Describer {
 public:
  // Pictures must come in the order of submission, because a reference is named by the number of
  // the picture last decoded into its surface.
  std::string Describe(const VaPicture& picture) {
    const auto parameters = RecordOf<VAPictureParameterBufferH264>(picture.parameters);
    out_.str("");
    DescribeParameters(parameters);
    // Set before any reference is named. A second field may refer to the first field in its own
    // surface, which then goes by this picture's number on both sides.
    lastWriter_[picture.surface] = pictures_++;

    // The set puts the names into a fixed order, and the empty names of unused entries merge into
    // one that prints nothing.
    std::set<std::string> references;
    for (const VAPictureH264& reference : parameters.ReferenceFrames) references.insert(Name(reference));
    for (const std::string& reference : references) out_ << reference;
    // The hash stops short of the reserved bytes at the end of the record, which carry no meaning.
    out_ << "\nmatrix "
         << std::hash<std::string_view>()(
                AsText(picture.matrix).substr(0, offsetof(VAIQMatrixBufferH264, va_reserved)));
    for (size_t i = 0; i < picture.slices.size(); ++i) {
      DescribeSlice(RecordOf<VASliceParameterBufferH264>(picture.slices[i]), picture.sliceData.at(i));
    }
    return out_.str();
  }

 private:
  void Print(const char* label, std::initializer_list<int64_t> values) {
    out_ << '\n' << label;
    for (const int64_t value : values) out_ << ' ' << value;
  }

  static std::string Counts(const VAPictureH264& picture) {
    // A lone field has one count that matters: a top field at 8 reads "8/-", while a frame with 8
    // and 9 reads "8/9".
    return (picture.flags & VA_PICTURE_H264_BOTTOM_FIELD ? "-" : std::to_string(picture.TopFieldOrderCnt)) + "/" +
           (picture.flags & VA_PICTURE_H264_TOP_FIELD ? "-" : std::to_string(picture.BottomFieldOrderCnt));
  }

  std::string Name(const VAPictureH264& picture) {
    if (picture.flags & VA_PICTURE_H264_INVALID) return "";
    // FFmpeg's index of a long-term frame is left over from its last list.
    const uint32_t index = picture.flags & VA_PICTURE_H264_LONG_TERM_REFERENCE ? 0 : picture.frame_idx;
    return std::string(" [#") + std::to_string(lastWriter_.at(picture.picture_id)) + " index " + std::to_string(index) +
           " flags " + std::to_string(picture.flags) + " " + Counts(picture) + "]";
  }

  // Taken by value, since settings without effect are set to zero here before they are printed.
  void DescribeParameters(VAPictureParameterBufferH264 p) {
    // The switch for macroblock pairs means nothing in a field.
    if (p.pic_fields.bits.field_pic_flag) p.seq_fields.bits.mb_adaptive_frame_field_flag = 0;
    // The stream holds this length for order type 0 alone, so for the other types its value says
    // nothing.
    if (p.seq_fields.bits.pic_order_cnt_type != 0) p.seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4 = 0;
    out_ << "counts " << Counts(p.CurrPic);
    Print("picture", {p.picture_width_in_mbs_minus1, p.picture_height_in_mbs_minus1, p.num_ref_frames,
                      p.seq_fields.value, p.pic_init_qp_minus26, p.pic_init_qs_minus26, p.chroma_qp_index_offset,
                      p.second_chroma_qp_index_offset, p.pic_fields.value, p.frame_num});
  }

  // Also a copy, because trailing zeros are cut off: the padding may differ in length. The data
  // must hold at least one byte that is not zero.
  void DescribeSlice(const VASliceParameterBufferH264& s, GpuBytes data) {
    while (data.back() == 0) data.pop_back();
    Print("slice", {static_cast<int64_t>(std::hash<std::string_view>()(AsText(data))), s.slice_data_offset,
                    s.slice_data_bit_offset, s.first_mb_in_slice, s.slice_type, s.direct_spatial_mv_pred_flag,
                    s.num_ref_idx_l0_active_minus1, s.num_ref_idx_l1_active_minus1, s.cabac_init_idc, s.slice_qp_delta,
                    s.disable_deblocking_filter_idc, s.slice_alpha_c0_offset_div2, s.slice_beta_offset_div2});
    for (const auto* list : {s.RefPicList0, s.RefPicList1}) {
      out_ << "\nlist";
      // All 32 entries are read, not just the active ones, so a valid entry left past the end of a
      // list counts as a difference.
      for (const VAPictureH264& entry : std::span(list, 32)) out_ << Name(entry);
    }
    // The bound is one less than the number of active entries, so 0 still means one entry. Weights
    // past the active ones are not compared.
    for (int i = 0; i <= s.num_ref_idx_l0_active_minus1; ++i) {
      if (s.luma_weight_l0_flag) Print("luma", {s.luma_log2_weight_denom, s.luma_weight_l0[i], s.luma_offset_l0[i]});
      if (s.chroma_weight_l0_flag)
        Print("chroma", {s.chroma_log2_weight_denom, s.chroma_weight_l0[i][0], s.chroma_offset_l0[i][1]});
    }
    for (int i = 0; i <= s.num_ref_idx_l1_active_minus1; ++i) {
      if (s.luma_weight_l1_flag) Print("luma 1", {s.luma_weight_l1[i], s.luma_offset_l1[i]});
    }
  }

  std::ostringstream out_;
  std::map<VASurfaceID, int> lastWriter_;
  int pictures_ = 0;
};

/// Answers all that was submitted, in words.
std::string ExpectSameSubmissions(const DemuxedStream& stream, DecodedFrames* frames = nullptr) {
  // FFmpeg's pictures are taken out of the adapter before our decoder runs, so the list read after
  // it holds ours alone.
  const std::vector<VaPicture> theirs = SubmittedByFFmpeg(stream);
  DecodedFrames decoded = DecodeAll(*MDecoderDXVA::Create(nullptr), stream.packets);
  if (frames) *frames = std::move(decoded);
  const std::vector<VaPicture> ours = std::exchange(TheGpu().pictures, {});
  // Two empty lists would agree, so at least one picture per packet is demanded.
  EXPECT_GE(theirs.size(), stream.packets.size());
  EXPECT_EQ(ours.size(), theirs.size());

  // Each side needs its own, as the same surface id may hold different pictures for the two
  // decoders.
  Describer forOurs, forTheirs;
  std::string all;
  for (size_t i = 0; i < std::min(ours.size(), theirs.size()) && !testing::Test::HasFailure(); ++i) {
    const std::string description = forOurs.Describe(ours[i]);
    EXPECT_EQ(description, forTheirs.Describe(theirs[i])) << "picture " << i;
    all += description;
  }
  return all;
}

TEST_F(OnGpu, EncodedStreamsAreSubmittedAsFFmpegDoes) {
  for (const std::string parameters : {
           "b-pyramid=normal:b-adapt=0:bframes=5:keyint=30",
           "ref=16:bframes=3:b-adapt=0:b-pyramid=strict:keyint=100:scenecut=0",
           "slices=4:cabac=0:deblock=2,-1:direct=temporal:chroma-qp-offset=3:constrained-intra=1",
           "cqm=jvt",
           "cqm4iy=6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21:cqm4pc=9,9,8,8,7,7,6,6,5,5,30,30,31,31,32,32:8x8dct=0",
           "interlaced=1:bff=1:slices=2",
           "bframes=0:keyint=25:no-deblock=1",
       }) {
    SCOPED_TRACE(parameters);
    ExpectSameSubmissions(Demux(H264Clip("clip.mp4", "-x264-params " + parameters)));
  }
  ExpectSameSubmissions(Demux(H264Clip("main.ts", "-profile:v main")));
  const std::string faded = ExpectSameSubmissions(Demux(H264Clip("fade.mp4", "-vf fade=in:0:40")));
  // Proves that the fade made the encoder use weights; otherwise the comparison would not have
  // covered them.
  EXPECT_NE(faded.find("luma"), std::string::npos);
}

/// Fields of both orders between frames, long-term references, list changes, and a wrap of both counters.
std::vector<WrittenPicture> FieldScript() {
  using enum h264::Structure;
  // Markings list operations, each followed by its operands. In frame 2, operation 4 with 2 allows
  // the long-term indices 0 and 1, and operation 3 with 1 and 0 moves picture number 2 - (1 + 1) =
  // 0 to long-term index 0. Operation 4 with 0 in the last entry ends the use of long-term frames.
  std::vector<WrittenPicture> script = {
      {'D', kTopField, 0, 0},
      {'P', kBottomField, 0, 1, 1},
      {'P', kTopField, 1, 8, 2},
      {'P', kBottomField, 1, 9, 3},
      {'b', kTopField, 2, 4, 4},
      {'b', kBottomField, 2, 5, 4},
      {'P', kFrame, 2, 12, 2, {}, {4, 2, /**/ 3, 1, 0}},
      {'P', kBottomField, 3, 18, 6, {2, 1, /**/ 0, 2, /**/ 1, 0}},
      {'P', kTopField, 3, 19, 7, {}, {1, 3, /**/ 1, 4}},
      {'B', kFrame, 4, 14, 3, {}, {6, 1}},
      {'b', kTopField, 5, 16, 8},
      {'b', kBottomField, 5, 17, 8, {0, 3}},
      {'P', kFrame, 5, 20, 4, {2, 1, /**/ 0, 2}, {2, 0}},
      {'P', kFrame, 6, 22, 4, {}, {4, 0}},
  };
  for (uint32_t frame = 7; frame < 20; ++frame) {
    // The list change subtracts 3 + 1 from the field's own picture number. For frame 7 that is 2 *
    // 7 + 1 - 4 = 11, the field of the same parity in frame 5, which moves to the front.
    script.push_back({'P', kTopField, frame, 2 * frame + 10, 6, {0, 3}});
    script.push_back({'P', kBottomField, frame, 2 * frame + 11, 7});
  }
  return script;
}

TEST_F(OnGpu, FieldPicturesAreSubmittedAsFFmpegDoes) {
  for (const uint32_t orderType : {0, 1, 2}) {
    SCOPED_TRACE(orderType);
    const ScratchDir scratch;
    DecodedFrames frames;
    const std::string all =
        ExpectSameSubmissions(Demux(scratch.Write("fields.h264", WriteH264(FieldScript(), orderType))), &frames);
    EXPECT_NE(all.find("luma 1"), std::string::npos);
    // The 14 entries written out make 9 frames, and the loop adds 13 pairs of fields.
    ASSERT_EQ(frames.size(), 22u);
    if (orderType != 0) continue;

    // Each frame shows the number of the last picture decoded into it.
    std::string shown;
    for (const auto& frame : std::span(frames).first(9)) {
      // Pictures 4 and 5 are the fields of one frame, which shows 5. Pictures 7 and 8 have the
      // counts 18 for the bottom and 19 for the top field, hence "8b".
      shown += std::to_string(frame->Av().data[0][0]) + (frame->Av().top_field_first ? "t " : "b ");
    }
    EXPECT_EQ(shown, "1t 5t 3t 6t 9t 11t 8b 12t 13t ");
  }
}

TEST(H264Headers, TheFieldsThatNoAdapterSeesEqualFFmpegsTrace) {
  const Path clip =
      H264Clip("hrd.h264",
               "-threads 1 -vf setsar=7/5 -color_primaries bt709 -colorspace bt470bg -b:v 300k -maxrate 400k "
               "-bufsize 500k -x264-params nal-hrd=vbr:pic-struct=1:chromaloc=2:overscan=crop:crop-rect=2,4,6,8");
  const Bytes bytes = ReadBytes(clip);
  h264::H264ParserState parser;
  ASSERT_EQ(parser.Parse(SplitAtStartCodes(bytes), [](auto&) { return S_OK; }), S_OK);
  const h264::SpsRecord& sps = *parser.ActiveSps();
  const h264::VuiParameters& vui = sps.vui;
  // The crop takes 2 and 6 columns off the width of 160, which leaves 152. The last two numbers
  // are thus a size and not a corner.
  EXPECT_EQ(sps.CropRect(), (ImageRect{2, 4, 152, 108}));

  // FFmpeg logs the trace to its error stream, not to its output.
  const std::string trace =
      RunCommand("ffmpeg -i " + Quote(clip) + " -c copy -bsf trace_headers -frames 1 -f null -").errors;
  const std::pair<std::string, uint32_t> fields[] = {
      {"level_idc", sps.levelIdc},
      {"sar_width", vui.sarWidth},
      {"overscan_appropriate_flag", vui.overscanAppropriate},
      {"matrix_coefficients", vui.matrixCoefficients},
      {"chroma_sample_loc_type_bottom_field", vui.chromaSampleLocation[1]},
      {"time_scale", vui.timeScale},
      {"cpb_size_value_minus1[0]", vui.hrd.value().buffers.at(0).cpbSizeValueMinus1},
      {"dpb_output_delay_length_minus1", vui.hrd->dpbOutputDelayLengthMinus1},
      {"pic_struct_present_flag", vui.picStructPresent},
      {"max_num_reorder_frames", vui.maxNumReorderFrames},
      {"max_dec_frame_buffering", vui.maxDecFrameBuffering},
  };
  for (const auto& [name, value] : fields) {
    // Reads the number after the first equals sign that follows the name. The space in front keeps
    // a name from matching the tail of a longer one.
    EXPECT_EQ(value, std::stoul(trace.substr(trace.find('=', trace.find(" " + name)) + 1, 12))) << name;
  }
}

}  // namespace
}  // namespace drevo::test
