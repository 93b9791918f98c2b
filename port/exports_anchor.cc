// The shared library's own translation unit; its exports come from the
// core archive, linked whole, and the version script picks them.
namespace orvix::port {
int exports_anchor = 0;
}  // namespace orvix::port
