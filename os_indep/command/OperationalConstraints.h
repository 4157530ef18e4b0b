#ifndef ZEL_OS_INDEP_COMMAND_OPERATIONALCONSTRAINTS_H
#define ZEL_OS_INDEP_COMMAND_OPERATIONALCONSTRAINTS_H

// What a caller lets the pipeline do with its intent: one feedback packet,
// several of them, or plain Modbus packets.
class OperationalConstraints {
 public:
  bool AllowsFeedback() const { return allowsFeedback; }
  bool AllowsChunkedFeedbacks() const { return allowsChunkedFeedbacks; }
  bool AllowsSingleDirectionPackets() const { return allowsSingleDirectionPackets; }

  void SetAllowsFeedback(bool allows) { allowsFeedback = allows; }
  // Several feedback packets imply that one is allowed.
  void SetAllowsChunkedFeedbacks(bool allows) {
    allowsChunkedFeedbacks = allows;
    if (allows) {
      allowsFeedback = true;
    }
  }
  void SetAllowsSingleDirectionPackets(bool allows) { allowsSingleDirectionPackets = allows; }

 private:
  bool allowsFeedback = false;
  bool allowsChunkedFeedbacks = false;
  bool allowsSingleDirectionPackets = false;
};

#endif
