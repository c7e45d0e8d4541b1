// Runs a GStreamer pipeline as gst-launch-1.0 does, except that one of its muxers takes the formats of its inputs in
// the order in which the description links them, so that a clip with more than one input has the same bytes in every
// run. Each input of a pipeline streams on a thread of its own, and a muxer such as mxfmux numbers its tracks in the
// order in which their formats reach it: gst-launch-1.0 leaves that to the race between the threads.
//
//   launch_in_order m filesrc location=v.ts ! tsdemux ! mpegvideoparse ! queue ! mxfmux name=m ! filesink
//   location=out.mxf filesrc location=s.wav ! wavparse ! queue ! m.
//
// The first word names the muxer; the others are gst-launch-1.0's. Every input of the muxer must be linked when the
// description is read (a link from a pad that appears later still may be: "tsdemux ! queue ! m."). Ends with 0 once
// the pipeline has written all, and with 1 and GStreamer's message when it fails.
#include <gst/gst.h>
#include <stdio.h>

/// What the probes of all inputs share, under `lock`.
typedef struct {
  GMutex lock;
  GCond changed;
  guint inputs;
  guint taken;    ///< Inputs whose format the muxer has taken, or that ended without one, from the first.
  gboolean stop;  ///< The pipeline failed: no input waits any longer.
} Order;

typedef struct {
  Order* order;
  GstPad* pad;
  guint index;         ///< Among the muxer's inputs, in the order of the description.
  gboolean sawFormat;  ///< Its format has gone to the muxer, which may not have taken it yet.
  gboolean done;
} Input;

/// Waits until the inputs before this one have been taken, or the pipeline has failed.
static void WaitForTurn(const Input* input) {
  Order* order = input->order;
  g_mutex_lock(&order->lock);
  while (order->taken < input->index && !order->stop) g_cond_wait(&order->changed, &order->lock);
  g_mutex_unlock(&order->lock);
}

static void MarkTaken(Input* input) {
  Order* order = input->order;
  g_mutex_lock(&order->lock);
  input->done = TRUE;
  order->taken = input->index + 1;
  g_cond_broadcast(&order->changed);
  g_mutex_unlock(&order->lock);
}

// On the input's streaming thread, before the muxer's pad handles what comes.
static GstPadProbeReturn OnData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  Input* input = data;
  if (input->done) return GST_PAD_PROBE_OK;
  const GstEvent* event = (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) ? GST_PAD_PROBE_INFO_EVENT(info) : NULL;
  const GstEventType type = event ? GST_EVENT_TYPE(event) : GST_EVENT_UNKNOWN;
  if (!input->sawFormat) {
    // An input that ends without a format takes its turn as one with a format would.
    if (type != GST_EVENT_CAPS && type != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
    WaitForTurn(input);
    if (type == GST_EVENT_EOS) {
      MarkTaken(input);
    } else {
      input->sawFormat = TRUE;
    }
    return GST_PAD_PROBE_OK;
  }
  // What follows the format: an aggregating muxer handles a pad's events on its own thread, in order with the pad's
  // data, and answers a serialized query only once all before it is handled, so once the query returns, the format is
  // the muxer's.
  GstQuery* drain = gst_query_new_drain();
  gst_pad_query(pad, drain);
  gst_query_unref(drain);
  MarkTaken(input);
  return GST_PAD_PROBE_OK;
}

// A pad asked for once the pipeline runs would race the others for its place.
static void OnLateInput(GstElement* muxer, GstPad* pad, gpointer data) {
  (void)data;
  if (GST_PAD_IS_SINK(pad)) {
    GST_ELEMENT_ERROR(muxer, CORE, NEGOTIATION, (NULL),
                      ("input %s was linked after the description was read", GST_PAD_NAME(pad)));
  }
}

/// Runs the pipeline until it ends; false when it fails.
static gboolean Run(GstElement* pipeline, Order* order) {
  // A pipeline that cannot start has said why already, or never will.
  const gboolean starts = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, starts ? GST_CLOCK_TIME_NONE : 0,
                                                   (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const gboolean ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message && !ended) {
    GError* error = NULL;
    gchar* details = NULL;
    gst_message_parse_error(message, &error, &details);
    fprintf(stderr, "%s: %s\n%s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message, details ? details : "");
    g_clear_error(&error);
    g_free(details);
  }
  if (!ended) {
    g_mutex_lock(&order->lock);
    order->stop = TRUE;
    g_cond_broadcast(&order->changed);
    g_mutex_unlock(&order->lock);
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return ended;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: %s MUXER PIPELINE...\n", argv[0]);
    return 2;
  }
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launchv((const gchar**)argv + 2, &error);
  if (!pipeline || error) {
    fprintf(stderr, "%s\n", error ? error->message : "no pipeline");
    return 1;
  }
  GstElement* muxer = gst_bin_get_by_name(GST_BIN(pipeline), argv[1]);
  if (!muxer) {
    fprintf(stderr, "no element named %s\n", argv[1]);
    return 1;
  }

  Order order = {.inputs = 0, .taken = 0, .stop = FALSE};
  g_mutex_init(&order.lock);
  g_cond_init(&order.changed);
  // An element keeps its pads in the order in which they were asked for.
  GList* pads = GST_ELEMENT(muxer)->sinkpads;
  Input* inputs = g_new0(Input, g_list_length(pads));
  for (GList* link = pads; link; link = link->next) {
    Input* input = &inputs[order.inputs];
    *input = (Input){.order = &order, .pad = link->data, .index = order.inputs++};
    gst_pad_add_probe(input->pad,
                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST,
                      OnData, input, NULL);
  }
  g_signal_connect(muxer, "pad-added", G_CALLBACK(OnLateInput), NULL);

  const gboolean ended = Run(pipeline, &order);
  gst_object_unref(muxer);
  gst_object_unref(pipeline);
  g_free(inputs);
  return ended ? 0 : 1;
}
