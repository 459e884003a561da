/*
 * Test doubles for the registry: a provider whose instances, values and failures are set directly,
 * plus helpers that build scalar and column claims. Every prepared set reports its steps to a
 * shared Journal, so SET tests can check the order of commit, undo and after_commit across
 * providers. Reads and prepare_set count and record their calls, so tests can show a provider was
 * or was not consulted.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/framework/registry/registry.hpp"

namespace quarvel::agent::testing {

// Shared record of what prepared sets did, in call order ("A.commit", "B.undo", ...).
struct Journal {
    // SET steps can run on another thread, as in the concurrency test, so appends are serialised.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

// A provider with a fixed descriptor whose instances and values tests set directly.
class FakeProvider : public ManagedObjectProvider {
public:
    // Each flag makes that step fail with operation_failed. The prepare error, if set, is returned
    // as given by prepare_set. The Set reads these fields when each step runs, not when it is
    // prepared.
    struct Failures {
        std::optional<ManagedObjectError> prepare = std::nullopt;
        bool commit = false;
        bool undo = false;
        bool after_commit = false;
    };

    // The descriptor names one object, "FAKE::object", and no subtrees.
    explicit FakeProvider(std::string name, Journal* journal = nullptr)
        : descriptor_{std::move(name), {"FAKE::object"}, {}}, journal_(journal) {}

    // A nullopt value makes get succeed with no value, which is how SetUp makes an instance that
    // is listed but absent.
    void set(const snmp::Oid& oid, std::optional<snmp::Value> value) {
        const std::lock_guard lock(mutex_);
        values_[oid] = std::move(value);
    }
    void set_instances(std::vector<snmp::Oid> instances) {
        const std::lock_guard lock(mutex_);
        instances_ = std::move(instances);
    }
    // While either error is set, every call to the matching read returns it. Passing nullopt
    // clears it.
    void fail_instances(std::optional<ManagedObjectError> error) { instances_error_ = error; }
    void fail_get(std::optional<ManagedObjectError> error) { get_error_ = error; }
    Failures failures;
    // Called from commit, to republish instances the way table providers do.
    std::function<void()> on_commit;

    // These counts include calls that returned an error, because the counter is bumped before the
    // error check.
    int get_calls() const { return get_calls_; }
    int instance_calls() const { return instance_calls_; }
    std::vector<std::vector<snmp::VarBind>> prepared() const { return prepared_; }

    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override {
        ++instance_calls_;
        if (instances_error_) {
            return std::unexpected(*instances_error_);
        }
        const std::lock_guard lock(mutex_);
        return instances_;
    }
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext&,
                                                  const snmp::Oid& oid) const override {
        ++get_calls_;
        if (get_error_) {
            return std::unexpected(*get_error_);
        }
        const std::lock_guard lock(mutex_);
        const auto it = values_.find(oid);
        // An OID that was never set reads the same as one set to nullopt: a successful empty
        // result.
        return it == values_.end() ? std::nullopt : it->second;
    }
    ManagedResult<std::unique_ptr<PreparedSet>>
    prepare_set(const RequestContext&, std::span<const snmp::VarBind> bindings) const override {
        // The bindings are recorded even when prepare then fails, so tests can see which group
        // reached prepare and with which bindings.
        prepared_.emplace_back(bindings.begin(), bindings.end());
        if (failures.prepare) {
            return std::unexpected(*failures.prepare);
        }
        // The Set keeps a reference to this provider, so the provider must outlive every prepared
        // set it returns.
        return std::make_unique<Set>(*this);
    }

private:
    struct Set : PreparedSet {
        explicit Set(const FakeProvider& owner) : owner_(owner) {}
        ManagedResult<void> commit() override {
            return step("commit", owner_.failures.commit, owner_.on_commit);
        }
        ManagedResult<void> undo() override { return step("undo", owner_.failures.undo, {}); }
        ManagedResult<void> after_commit() override {
            return step("after_commit", owner_.failures.after_commit, {});
        }
        // A step is journalled before its failure check, so failed steps still appear in the
        // journal. A failing commit returns before on_commit, so it never republishes.
        ManagedResult<void> step(const char* what, bool fail, const std::function<void()>& then) {
            if (owner_.journal_ != nullptr) {
                owner_.journal_->add(owner_.descriptor_.name + "." + what);
            }
            if (fail) {
                return std::unexpected(ManagedObjectError::operation_failed());
            }
            if (then) {
                then();
            }
            return {};
        }
        const FakeProvider& owner_;
    };

    ProviderDescriptor descriptor_;
    Journal* journal_;
    mutable std::mutex mutex_;
    std::map<snmp::Oid, std::optional<snmp::Value>> values_;
    std::vector<snmp::Oid> instances_;
    std::optional<ManagedObjectError> instances_error_;
    std::optional<ManagedObjectError> get_error_;
    mutable std::atomic<int> get_calls_ = 0;
    mutable std::atomic<int> instance_calls_ = 0;
    mutable std::vector<std::vector<snmp::VarBind>> prepared_;
};

// size is filled only when the constraint mentions SIZE. For example, "(SIZE (0..4))" sets both
// constraint and size, while "(1..10)" sets only constraint.
inline std::shared_ptr<const mib::Syntax> make_syntax(mib::BaseSyntax base, std::string type_text,
                                                      std::optional<std::string> constraint = {}) {
    mib::Syntax syntax;
    syntax.type_text = std::move(type_text);
    syntax.base = base;
    syntax.constraint = constraint;
    if (constraint && constraint->find("SIZE") != std::string::npos) {
        syntax.size = constraint;
    }
    return std::make_shared<const mib::Syntax>(std::move(syntax));
}

inline ObjectClaim scalar(snmp::Oid oid, std::shared_ptr<const mib::Syntax> syntax,
                          bool writable = false) {
    // Passes null indexes, so the claim is for a scalar. Writable defaults to false.
    return ObjectClaim{std::move(oid), std::move(syntax), nullptr, true, writable};
}

// A column indexed by `count` Integer indexes.
inline ObjectClaim column(snmp::Oid oid, std::shared_ptr<const mib::Syntax> syntax,
                          bool writable = false, std::size_t count = 1) {
    // The indexes are Integer32 and are named index0, index1, and so on. With count 2, an instance
    // such as column.5.0 has the index values 5 and 0.
    mib::Syntax index_syntax;
    index_syntax.type_text = "Integer32";
    index_syntax.base = mib::BaseSyntax::Integer;
    auto indexes = std::make_shared<std::vector<table::TableIndex>>();
    for (std::size_t i = 0; i < count; ++i) {
        indexes->push_back(
            {"index" + std::to_string(i), index_syntax, false, mib::BaseSyntax::Integer});
    }
    return ObjectClaim{std::move(oid), std::move(syntax), std::move(indexes), false, writable};
}

} // namespace quarvel::agent::testing
